// Typesets the plain-text manual source into User_Manual.pdf with Cairo.
// Markup: "# " title, "## " section, "### " subsection, "- " bullet,
// "! " a boxed notice; blank lines separate paragraphs. The output carries a
// fixed creation date so that every build writes the same bytes.
#include <cairo-pdf.h>
#include <cairo.h>

#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr double PAGE_W = 595.0;  // A4 in points
constexpr double PAGE_H = 842.0;
// Applies to all four sides, leaving 467 by 714 points for text. The footer is drawn inside the
// bottom margin.
constexpr double MARGIN = 64.0;

// Sizes and gaps are in points; before and after are the vertical space around a block.
struct Style {
    double size;
    bool bold;
    double before;
    double after;
    double keep = 0;  // room needed below the block: a heading stays with its text
};

// Lays text out from top to bottom, with y_ as the top edge of the next line. A page's footer is
// drawn only when the page is left, so finish must be called once after the last block. The cairo
// context is borrowed and must outlive this object.
class Typesetter {
public:
    explicit Typesetter(cairo_t* cr) : cr_(cr) { y_ = MARGIN; }

    void block(const std::string& text, const Style& st, double indent = 0, const std::string& bullet = "") {
        // The font has to be set before wrap, which measures words with whatever font is current.
        select(st);
        const double width = PAGE_W - 2 * MARGIN - indent;
        std::vector<std::string> lines = wrap(text, width);
        const double line_h = st.size * 1.35;
        // No gap is added at the top of a page; if the block moves to a new page below, the reset
        // of y_ drops the gap as well.
        if (y_ > MARGIN) y_ += st.before;
        // A short block is never split; a longer one starts with two lines at least.
        const std::size_t whole = lines.size() <= 4 ? lines.size() : 2;
        if (y_ + line_h * whole + st.keep > PAGE_H - MARGIN) new_page();
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (y_ + line_h > PAGE_H - MARGIN) new_page();
            if (i == 0 && !bullet.empty()) {
                cairo_move_to(cr_, MARGIN + indent - 12, y_ + st.size);
                cairo_show_text(cr_, bullet.c_str());
            }
            // Cairo places text by its baseline, so the font size is added to the top of the line.
            cairo_move_to(cr_, MARGIN + indent, y_ + st.size);
            cairo_show_text(cr_, lines[i].c_str());
            y_ += line_h;
        }
        y_ += st.after;
    }

    void notice(const std::string& text, const Style& st) {
        select(st);
        const double pad = 8;
        std::vector<std::string> lines = wrap(text, PAGE_W - 2 * MARGIN - 2 * pad);
        const double line_h = st.size * 1.35;
        // The height is known before anything is drawn, so the page break comes before the box and
        // never between its lines.
        const double h = lines.size() * line_h + 2 * pad;
        y_ += st.before;
        if (y_ + h > PAGE_H - MARGIN) new_page();
        cairo_set_source_rgb(cr_, 0.93, 0.95, 0.97);
        cairo_rectangle(cr_, MARGIN, y_, PAGE_W - 2 * MARGIN, h);
        // Keeping the path lets the stroke below outline the same rectangle.
        cairo_fill_preserve(cr_);
        cairo_set_source_rgb(cr_, 0.55, 0.62, 0.70);
        cairo_set_line_width(cr_, 0.8);
        cairo_stroke(cr_);
        // The box changed the source colour, so the text colour is set again before the lines are
        // shown.
        cairo_set_source_rgb(cr_, 0.1, 0.12, 0.15);
        double y = y_ + pad;
        for (const auto& l : lines) {
            cairo_move_to(cr_, MARGIN + pad, y + st.size);
            cairo_show_text(cr_, l.c_str());
            y += line_h;
        }
        y_ += h + st.after;
    }

    void finish() {
        footer();
        cairo_show_page(cr_);
    }

private:
    void select(const Style& st) {
        cairo_select_font_face(cr_, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL,
                               st.bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
        cairo_set_font_size(cr_, st.size);
        cairo_set_source_rgb(cr_, 0.1, 0.12, 0.15);
    }

    // Fills lines greedily, measuring the whole candidate line each time. Reading by words
    // collapses runs of white space, and a text without words gives no lines.
    std::vector<std::string> wrap(const std::string& text, double width) {
        std::vector<std::string> lines;
        std::istringstream words(text);
        std::string word, line;
        while (words >> word) {
            std::string candidate = line.empty() ? word : line + " " + word;
            cairo_text_extents_t ext;
            cairo_text_extents(cr_, candidate.c_str(), &ext);
            // A word wider than the line still gets a line of its own; the check for an empty line
            // avoids pushing a blank one before it.
            if (ext.x_advance > width && !line.empty()) {
                lines.push_back(line);
                line = word;
            } else {
                line = candidate;
            }
        }
        if (!line.empty()) lines.push_back(line);
        return lines;
    }

    // Saving and restoring the state lets a paragraph that runs across a page break go on in its
    // own font and colour.
    void footer() {
        cairo_save(cr_);
        cairo_select_font_face(cr_, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
        cairo_set_font_size(cr_, 8);
        cairo_set_source_rgb(cr_, 0.45, 0.5, 0.55);
        const std::string text = "Gustfold User Manual  \xc2\xb7  page " + std::to_string(page_);
        cairo_text_extents_t ext;
        cairo_text_extents(cr_, text.c_str(), &ext);
        cairo_move_to(cr_, (PAGE_W - ext.x_advance) / 2, PAGE_H - MARGIN / 2);
        cairo_show_text(cr_, text.c_str());
        cairo_restore(cr_);
    }

    // The footer must come first: it belongs to the page being emitted and prints page_ before it
    // is raised.
    void new_page() {
        footer();
        cairo_show_page(cr_);
        ++page_;
        y_ = MARGIN;
    }

    cairo_t* cr_;
    double y_;
    int page_ = 1;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: make_manual SOURCE.txt OUTPUT.pdf\n";
        return 2;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        std::cerr << "make_manual: cannot read " << argv[1] << "\n";
        return 1;
    }
    cairo_surface_t* surface = cairo_pdf_surface_create(argv[2], PAGE_W, PAGE_H);
    cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_TITLE, "Gustfold User Manual");
    cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_CREATE_DATE, "2026-01-01T00:00:00");
    cairo_t* cr = cairo_create(surface);

    // Headings keep room for three lines of text below them.
    const double text_lines = 3 * 10 * 1.35;
    const Style title{22, true, 0, 10, text_lines}, h2{15, true, 14, 4, text_lines}, h3{12, true, 10, 2, text_lines},
        body{10, false, 6, 0};
    Typesetter t(cr);
    std::string line, paragraph;
    // Clearing the paragraph makes a repeated call harmless, so every marked line can flush
    // without checking.
    auto flush = [&] {
        if (!paragraph.empty()) t.block(paragraph, body);
        paragraph.clear();
    };
    // The space is part of each mark, so "## x" does not match "# " and the order of the tests
    // does not matter. A plain line joins the paragraph being gathered; a marked line is a
    // complete block by itself.
    while (std::getline(in, line)) {
        if (line.rfind("# ", 0) == 0) {
            flush();
            t.block(line.substr(2), title);
        } else if (line.rfind("## ", 0) == 0) {
            flush();
            t.block(line.substr(3), h2);
        } else if (line.rfind("### ", 0) == 0) {
            flush();
            t.block(line.substr(4), h3);
        } else if (line.rfind("- ", 0) == 0) {
            flush();
            t.block(line.substr(2), Style{10, false, 3, 0}, 14, "\xe2\x80\xa2");
        } else if (line.rfind("! ", 0) == 0) {
            flush();
            t.notice(line.substr(2), Style{10, true, 6, 4});
        } else if (line.empty()) {
            flush();
        } else {
            paragraph += (paragraph.empty() ? "" : " ") + line;
        }
    }
    // Sets a last paragraph that no blank line follows.
    flush();
    t.finish();
    cairo_destroy(cr);
    // Finishing the surface writes out the rest of the PDF, so the status is read after it to
    // include write errors, and before the surface is destroyed.
    cairo_surface_finish(surface);
    const cairo_status_t status = cairo_surface_status(surface);
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS) {
        std::cerr << "make_manual: " << cairo_status_to_string(status) << "\n";
        return 1;
    }
    return 0;
}
