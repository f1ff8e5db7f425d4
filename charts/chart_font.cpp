// Fonts for the charts: the search through the system font folders, the
// memo of 32 fonts, and the layout of one line of text. A face that FreeType
// opens is laid out with its hinted advances, kerning and size metrics (26.6
// fixed point, rounded to whole pixels for the anchors); Cairo's built-in
// font serves when no file loads, so a chart never fails for want of fonts.

#include <cairo-ft.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "chart_text.h"
#include "errors.h"

namespace chart_image {

namespace fs = std::filesystem;

namespace {

// Initialised once, on the first call. A failed start is remembered as null and not tried again;
// `open_file` then turns down each candidate and `load_font` ends at the built-in font.
FT_Library library() {
    // Lives as long as the process, like the memo of faces made from it.
    static FT_Library lib = [] {
        FT_Library l = nullptr;
        if (FT_Init_FreeType(&l) != 0) l = nullptr;
        return l;
    }();
    return lib;
}

// Cairo tells user data apart by the address of the key, not its contents, so this must stay one
// object with static lifetime.
const cairo_user_data_key_t FT_FACE_KEY{};

cairo_font_options_t* chart_font_options() {
    cairo_font_options_t* o = cairo_font_options_create();
    cairo_font_options_set_antialias(o, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_metrics(o, CAIRO_HINT_METRICS_ON);
    return o;
}

// Returns a scaled font the caller owns, or nullptr. The caller keeps its own reference to `face`
// in both cases. With an identity matrix for the drawing space, `size` is in pixels.
cairo_scaled_font_t* scale_face(cairo_font_face_t* face, int size) {
    cairo_matrix_t font_matrix, ctm;
    cairo_matrix_init_scale(&font_matrix, size, size);
    cairo_matrix_init_identity(&ctm);
    cairo_font_options_t* o = chart_font_options();
    cairo_scaled_font_t* s = cairo_scaled_font_create(face, &font_matrix, &ctm, o);
    cairo_font_options_destroy(o);
    // Cairo reports failure through an error object rather than a null pointer, so the status has
    // to be asked. This also catches a `face` that was itself created in error.
    if (cairo_scaled_font_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_scaled_font_destroy(s);
        return nullptr;
    }
    return s;
}

// One candidate file; nullptr when it is missing, unreadable or no usable font.
std::unique_ptr<Font::Impl> open_file(const fs::path& file, int size, bool bold) {
    FT_Library lib = library();
    if (!lib || !file.is_absolute()) return nullptr;
    FT_Face ft = nullptr;
    if (FT_New_Face(lib, file.c_str(), 0, &ft) != 0) return nullptr;
    // A width of 0 means "same as the height" to FreeType. A file that cannot be set to this size
    // is given up here.
    if (FT_Set_Pixel_Sizes(ft, 0, static_cast<FT_UInt>(size)) != 0) {
        FT_Done_Face(ft);
        return nullptr;
    }
    cairo_font_face_t* face = cairo_ft_font_face_create_for_ft_face(ft, FT_LOAD_DEFAULT);
    if (cairo_font_face_status(face) != CAIRO_STATUS_SUCCESS) {
        cairo_font_face_destroy(face);
        FT_Done_Face(ft);
        return nullptr;
    }
    // Cairo may keep the face past our font (its own caches), so the FreeType
    // face is released with the Cairo face, not with us.
    if (cairo_font_face_set_user_data(face, &FT_FACE_KEY, ft,
                                      [](void* p) { FT_Done_Face(static_cast<FT_Face>(p)); }) !=
        CAIRO_STATUS_SUCCESS) {
        cairo_font_face_destroy(face);
        FT_Done_Face(ft);
        return nullptr;
    }
    // From here on the Cairo face owns `ft` through the callback. The error path below therefore
    // destroys only `face`; calling FT_Done_Face as well, as the earlier paths must, would release
    // it twice.
    cairo_scaled_font_t* scaled = scale_face(face, size);
    if (!scaled) {
        cairo_font_face_destroy(face);
        return nullptr;
    }
    auto impl = std::make_unique<Font::Impl>();
    impl->size = size;
    impl->bold = bold;
    // A non-empty path is also what makes `layout` measure with FreeType instead of Cairo.
    impl->file = file;
    impl->face = face;
    impl->scaled = scaled;
    return impl;
}

// The last resort of `load_font`, so failure throws instead of returning nullptr. `file` stays
// empty, which sends `layout` down its Cairo branch.
std::unique_ptr<Font::Impl> builtin(int size, bool bold) {
    // "@cairo:" selects Cairo's own font, which needs no font file or font
    // configuration at all.
    cairo_font_face_t* face = cairo_toy_font_face_create(
        "@cairo:sans-serif", CAIRO_FONT_SLANT_NORMAL, bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_scaled_font_t* scaled = scale_face(face, size);
    if (!scaled) {
        cairo_font_face_destroy(face);
        throw errors::InvalidValueError("The built-in chart font is unavailable.");
    }
    auto impl = std::make_unique<Font::Impl>();
    impl->size = size;
    impl->bold = bold;
    impl->face = face;
    impl->scaled = scaled;
    return impl;
}

// 26.6 fixed point to whole pixels, halves up.
long pixel(long v) {
    // One pixel is 64 units, so 32 is half a pixel: 96 (1.5 pixels) becomes 128 / 64 = 2, while
    // -96 becomes -64 / 64 = -1.
    const long s = v + 32;
    // Integer division cuts towards zero, so negative sums need their own floor: -100 gives s =
    // -68 and -(131 / 64) = -2, where plain division would give -1.
    return s >= 0 ? s / 64 : -((-s + 63) / 64);
}

}  // namespace

// ---- Text layout ----------------------------------------------------------------

std::vector<char32_t> code_points(std::string_view s) {
    std::vector<char32_t> out;
    // Each code point uses up at least one byte, so the byte count is an upper bound.
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        // The number of continuation bytes the lead byte announces; -1 marks a byte that cannot
        // start a sequence, such as a stray 0x82.
        const int extra = c < 0x80 ? 0 : (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xE ? 2 : (c >> 3) == 0x1E ? 3 : -1;
        char32_t cp = extra == 0 ? c : extra == 1 ? (c & 0x1F) : extra == 2 ? (c & 0x0F) : (c & 0x07);
        bool ok = extra >= 0 && i + extra < s.size();
        for (int k = 1; ok && k <= extra; ++k) {
            const unsigned char d = static_cast<unsigned char>(s[i + k]);
            ok = (d >> 6) == 0x2;
            cp = (cp << 6) | (d & 0x3F);
        }
        static constexpr char32_t least[] = {0, 0x80, 0x800, 0x10000};
        // `!ok` must be tested first, because `least[extra]` would be read out of bounds for -1.
        // The rest refuses overlong forms (C0 80 decodes to 0, below 0x80), values past the
        // Unicode range and surrogates.
        if (!ok || cp < least[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            out.push_back(0xFFFD);
            // Only one byte is skipped, so valid text after a broken lead byte survives. A cut-off
            // E2 82 at the end gives two replacement characters, one per byte.
            ++i;
            continue;
        }
        out.push_back(cp);
        // For E2 82 AC, `extra` is 2 and the value grows 0x2, 0x82, 0x20AC before three bytes are
        // passed over.
        i += extra + 1;
    }
    return out;
}

namespace {

// The inverse of `code_points`, and relies on its output: values are at most 0x10FFFF and hold no
// surrogates. U+FFFD comes out as EF BF BD.
std::string utf8_of(const std::vector<char32_t>& cps) {
    std::string out;
    for (char32_t cp : cps) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

}  // namespace

void TextLayout::origin(double x, double y, std::string_view anchor, double& pen_x, double& pen_y) const {
    // Checked before the letters are indexed. The outputs are written only after both letters are
    // accepted, so a throw leaves them untouched.
    if (anchor.size() != 2) throw errors::InvalidValueError("Bad text anchor: " + std::string(anchor));
    double ax, ay;
    switch (anchor[0]) {
        case 'l': ax = x_left; break;
        case 'm': ax = x_middle; break;
        case 'r': ax = x_right; break;
        default: throw errors::InvalidValueError("Bad text anchor: " + std::string(anchor));
    }
    switch (anchor[1]) {
        case 'a': ay = y_ascender; break;
        case 't': ay = y_top; break;
        case 'm': ay = y_middle; break;
        case 's': ay = y_baseline; break;
        case 'b': ay = y_bottom; break;
        case 'd': ay = y_descender; break;
        default: throw errors::InvalidValueError("Bad text anchor: " + std::string(anchor));
    }
    pen_x = x - ax;
    // The offset is added because it counts upwards while `y` counts downwards: an ascender of 12
    // placed at y = 100 puts the baseline at 112.
    pen_y = y + ay;
}

Font::Impl::~Impl() {
    if (scaled) cairo_scaled_font_destroy(scaled);
    if (face) cairo_font_face_destroy(face);
}

TextLayout Font::Impl::layout(std::string_view utf8) const {
    TextLayout t;
    const std::vector<char32_t> cps = code_points(utf8);
    // Locking gives the FreeType face set to this font's scale and must be paired with the unlock
    // below. A failed lock gives null and falls through to the Cairo branch.
    FT_Face ft = file.empty() ? nullptr : cairo_ft_scaled_font_lock_face(scaled);
    if (ft) {
        t.glyphs.reserve(cps.size());
        // `pos` is the pen in 26.6 units. `top` and `bottom` start on the baseline, so text
        // without ink yields 0 for both.
        long pos = 0, top = 0, bottom = 0;
        FT_UInt prev = 0;
        const bool kerning = FT_HAS_KERNING(ft);
        for (char32_t cp : cps) {
            const FT_UInt index = FT_Get_Char_Index(ft, cp);
            // Index 0 is the missing glyph, and also the starting value of `prev`, so neither the
            // first glyph nor an unmapped one is kerned.
            if (kerning && prev && index) {
                FT_Vector delta;
                if (FT_Get_Kerning(ft, prev, index, FT_KERNING_DEFAULT, &delta) == 0) pos += delta.x;
            }
            prev = index;
            // The cache can be keyed by glyph index alone because an Impl has one size. It is
            // written from a const method without a lock, so one font must not lay out text on two
            // threads at once.
            auto known = metrics.find(index);
            if (known == metrics.end()) {
                // Hinting runs the font's own program, so each glyph is measured once.
                if (FT_Load_Glyph(ft, index, FT_LOAD_DEFAULT) != 0) continue;
                const FT_Glyph_Metrics& m = ft->glyph->metrics;
                GlyphMetrics g;
                g.advance = ft->glyph->advance.x;
                g.inked = m.width > 0 || m.height > 0;
                // Whole-pixel box of the hinted outline, as the ink anchors use it.
                g.top = (m.horiBearingY + 63) >> 6;
                // The top rounds up and the bottom down, so the box covers the ink: a bearing of
                // 650 and a height of 700 give a top of 11 and a bottom of -50 >> 6 = -1.
                g.bottom = (m.horiBearingY - m.height) >> 6;
                known = metrics.emplace(index, g).first;
            }
            const GlyphMetrics& g = known->second;
            if (g.inked) {
                top = std::max(top, g.top);
                bottom = std::min(bottom, g.bottom);
            }
            // Glyph origins keep their fraction of a pixel; only the anchor offsets are rounded.
            t.glyphs.push_back({index, pos / 64.0, 0.0});
            pos += g.advance;
        }
        // Read while the face is still locked, since its size may change once it is unlocked.
        const long asc = ft->size->metrics.ascender;
        const long desc = ft->size->metrics.descender;
        cairo_ft_scaled_font_unlock_face(scaled);
        t.x_middle = static_cast<double>(pixel(pos / 2));
        t.x_right = static_cast<double>(pixel(pos));
        t.y_ascender = static_cast<double>(pixel(asc));
        t.y_top = static_cast<double>(top);
        // The descender is negative, so the sum halved is the midpoint: 768 and -192 give 288, or
        // 4.5 pixels, rounded to 5.
        t.y_middle = static_cast<double>(pixel((asc + desc) / 2));
        t.y_bottom = static_cast<double>(bottom);
        t.y_descender = static_cast<double>(pixel(desc));
        return t;
    }

    // The built-in font: Cairo's own glyph positions and extents, from the
    // cleaned text so that malformed UTF-8 still lays out.
    const std::string clean = utf8_of(cps);
    // Passing null makes Cairo allocate the array, which is copied and then freed below.
    cairo_glyph_t* glyphs = nullptr;
    int count = 0;
    if (cairo_scaled_font_text_to_glyphs(scaled, 0, 0, clean.data(), static_cast<int>(clean.size()), &glyphs,
                                         &count, nullptr, nullptr, nullptr) != CAIRO_STATUS_SUCCESS)
        count = 0;
    t.glyphs.assign(glyphs, glyphs + count);
    if (glyphs) cairo_glyph_free(glyphs);
    cairo_text_extents_t ink{};
    if (count > 0) cairo_scaled_font_glyph_extents(scaled, t.glyphs.data(), count, &ink);
    cairo_font_extents_t fe{};
    cairo_scaled_font_extents(scaled, &fe);
    // The line's advance is the last glyph's origin plus that glyph's own advance: 30 + 6.4 = 36.4
    // gives a right offset of 36 and a middle of 18.
    const double advance = count > 0 ? t.glyphs.back().x + [&] {
        cairo_text_extents_t last{};
        cairo_scaled_font_glyph_extents(scaled, &t.glyphs.back(), 1, &last);
        return last.x_advance;
    }() : 0.0;
    t.x_middle = std::round(advance / 2);
    t.x_right = std::round(advance);
    t.y_ascender = std::round(fe.ascent);
    // Cairo's bearings point downwards, hence the sign change: -9.3 becomes a top of 10. Clamping
    // at 0 matches the baseline start of the FreeType branch.
    t.y_top = ink.height > 0 ? std::max(0.0, std::ceil(-ink.y_bearing)) : 0.0;
    t.y_middle = std::round((fe.ascent - fe.descent) / 2);
    t.y_bottom = ink.height > 0 ? std::min(0.0, std::floor(-(ink.y_bearing + ink.height))) : 0.0;
    t.y_descender = std::round(-fe.descent);
    return t;
}

// ---- Font objects, search and memo ---------------------------------------------------

Font::Font(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because deleting the Impl needs its full type, which chart_image.h only declares.
Font::~Font() = default;
int Font::size() const { return impl_->size; }
bool Font::bold() const { return impl_->bold; }
const fs::path& Font::file() const { return impl_->file; }

std::vector<fs::path> font_candidates(bool bold) {
    const char* windir = std::getenv("WINDIR");
    // Where "C:/Windows" does not count as an absolute path, `open_file` refuses this candidate
    // without touching the disk.
    const fs::path windows = windir ? fs::path(windir) : fs::path("C:/Windows");
    return {
        fs::path("/System/Library/Fonts/Supplemental") / (bold ? "Arial Bold.ttf" : "Arial.ttf"),
        windows / "Fonts" / (bold ? "arialbd.ttf" : "arial.ttf"),
        fs::path("/usr/share/fonts/truetype/dejavu") / (bold ? "DejaVuSans-Bold.ttf" : "DejaVuSans.ttf"),
    };
}

std::shared_ptr<const Font> load_font(const std::vector<fs::path>& candidates, int size, bool bold) {
    // Also protects the conversion to an unsigned size in `open_file`.
    if (size <= 0) throw errors::InvalidValueError("Font size must be greater than 0.");
    for (const fs::path& file : candidates)
        if (auto impl = open_file(file, size, bold)) return std::make_shared<const Font>(std::move(impl));
    return std::make_shared<const Font>(builtin(size, bold));
}

std::shared_ptr<const Font> font(int size, bool bold) {
    struct Slot {
        int size;
        bool bold;
        std::shared_ptr<const Font> font;
    };
    static constexpr std::size_t CAPACITY = 32;
    // Most recently used first.
    static std::vector<Slot> memo;
    auto it = std::find_if(memo.begin(), memo.end(), [&](const Slot& s) { return s.size == size && s.bold == bold; });
    if (it != memo.end()) {
        // Moves the hit to the front and keeps the order of the others: A, B, C with a hit on C
        // becomes C, A, B.
        std::rotate(memo.begin(), it, it + 1);
        return memo.front().font;
    }
    // Loaded before the memo is touched, so a throw leaves the memo as it was.
    auto f = load_font(font_candidates(bold), size, bold);
    memo.insert(memo.begin(), Slot{size, bold, f});
    // A dropped font stays alive for as long as a caller still holds its shared pointer.
    if (memo.size() > CAPACITY) memo.pop_back();
    return f;
}

FontSizes font_sizes(std::int64_t text_size) {
    // Clamped before doubling, so that no text size can overflow.
    const std::int64_t t = std::clamp<std::int64_t>(text_size, 0, 100);
    // A text size of 10 gives 20, 28 and 17; a size of 5 is raised to 16, giving 24 and a small
    // font held at 15.
    const int base = static_cast<int>(std::max<std::int64_t>(16, std::min<std::int64_t>(25, 2 * t)));
    return {base, base + 8, std::max(15, base - 3)};
}

}  // namespace chart_image
