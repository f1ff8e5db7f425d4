// Font sizes, the font search and its memo, and text anchoring.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "chart_canvas.h"
#include "chart_image.h"
#include "chart_text.h"
#include "errors.h"

namespace {

namespace fs = std::filesystem;

// Covers the way from a text size to ink on a canvas: font_sizes derives pixel sizes,
// font_candidates lists paths, load_font takes the first usable one or the built-in font, and font
// keeps recent results in a memo. Some tests change WINDIR or the working folder and put them back
// afterwards, so they must not run at the same time within one process. The DejaVu files have to
// be installed at the two paths below.
const fs::path DEJAVU = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const fs::path DEJAVU_BOLD = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";

// A scratch folder removed with the test.
struct Scratch {
    fs::path dir;
    Scratch() {
        // The process ID keeps parallel test processes apart. Within one process the path is the
        // same each time, so two Scratch objects must not be alive together.
        dir = fs::temp_directory_path() / ("chart_font_test_" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    ~Scratch() { fs::remove_all(dir); }
    fs::path write(const std::string& name, const std::string& bytes) const {
        const fs::path p = dir / name;
        // Lets a name contain folders, such as Fonts/arialbd.ttf.
        fs::create_directories(p.parent_path());
        // The temporary stream closes at the end of this statement, so the bytes are in the file
        // before the path is handed out.
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
};

TEST(FontSizes, FollowTheTextSize) {
    struct Case {
        int text, base, heading, small;
    };
    // The rows fit base = twice the text size held within 16 to 25, heading = base + 8, and small
    // = base - 3 but at least 15. For 9 this gives 18, 26 and 15; for 8, base - 3 = 13 is raised
    // to 15.
    for (const Case c : {Case{11, 22, 30, 19}, Case{6, 16, 24, 15}, Case{14, 25, 33, 22}, Case{10, 20, 28, 17},
                         Case{8, 16, 24, 15}, Case{9, 18, 26, 15}, Case{0, 16, 24, 15}, Case{1000000, 25, 33, 22}}) {
        const auto s = chart_image::font_sizes(c.text);
        EXPECT_EQ(s.base, c.base) << c.text;
        EXPECT_EQ(s.heading, c.heading) << c.text;
        EXPECT_EQ(s.small, c.small) << c.text;
    }
}

TEST(FontSearch, CandidatesInOrderWithTheWindowsFolderFromTheEnvironment) {
    ::unsetenv("WINDIR");
    EXPECT_EQ(chart_image::font_candidates(false),
              (std::vector<fs::path>{"/System/Library/Fonts/Supplemental/Arial.ttf", "C:/Windows/Fonts/arial.ttf",
                                     DEJAVU}));
    ::setenv("WINDIR", "/opt/win", 1);
    // The changed variable takes effect on this second call, so the list must not be cached
    // between calls.
    EXPECT_EQ(chart_image::font_candidates(true),
              (std::vector<fs::path>{"/System/Library/Fonts/Supplemental/Arial Bold.ttf", "/opt/win/Fonts/arialbd.ttf",
                                     DEJAVU_BOLD}));
    ::unsetenv("WINDIR");
}

TEST(FontSearch, MissingAndUnusableFilesMoveOn) {
    const Scratch s;
    const fs::path junk = s.write("junk.ttf", "this is no font");
    const fs::path empty = s.write("empty.ttf", "");
    // Four ways to fail come first: no file, a file that does not parse, an empty file and a
    // folder. None of them may throw or end the search.
    const auto f = chart_image::load_font({s.dir / "missing.ttf", junk, empty, s.dir, DEJAVU}, 20, false);
    EXPECT_EQ(f->file(), DEJAVU);
    EXPECT_EQ(f->size(), 20);
}

TEST(FontSearch, TheWindowsFolderComesBeforeDejaVu) {
    const Scratch s;
    std::ifstream in(DEJAVU_BOLD, std::ios::binary);
    // The extra parentheses keep this from being read as a function declaration.
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Holds real font data under the other name, so it loads, and the reported path tells which
    // candidate won. The macOS path ahead of it has to be absent for this to hold.
    const fs::path arial = s.write("Fonts/arialbd.ttf", bytes);
    ::setenv("WINDIR", s.dir.c_str(), 1);
    const auto f = chart_image::load_font(chart_image::font_candidates(true), 19, true);
    ::unsetenv("WINDIR");
    EXPECT_EQ(f->file(), arial);
}

TEST(FontSearch, RelativeCandidatesAreNeverOpened) {
    // "C:/Windows/Fonts/arial.ttf" is a relative path here; the working
    // folder must not decide which file is parsed as a font.
    const Scratch s;
    const fs::path cwd = fs::current_path();
    std::ifstream in(DEJAVU, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    s.write("C:/Windows/Fonts/arial.ttf", bytes);
    fs::current_path(s.dir);
    // The candidate exists below the working folder and is a valid font, so an empty file() can
    // only mean that it was passed over for being relative.
    const auto f = chart_image::load_font({"C:/Windows/Fonts/arial.ttf"}, 20, false);
    // Put back before Scratch deletes the folder the process is standing in.
    fs::current_path(cwd);
    EXPECT_TRUE(f->file().empty());
}

TEST(FontSearch, BuiltInFontWhenNothingLoads) {
    const Scratch s;
    const fs::path junk = s.write("junk.ttf", "no font at all");
    const auto f = chart_image::load_font({s.dir / "missing.ttf", junk}, 22, true);
    EXPECT_TRUE(f->file().empty());
    EXPECT_TRUE(f->bold());
    // It still lays out and draws text, anchors included.
    const chart_image::TextLayout t = f->impl().layout("Force vs wind speed");
    // One glyph per character, the three spaces included: 16 letters + 3 = 19.
    EXPECT_EQ(t.glyphs.size(), 19u);
    EXPECT_GT(t.x_right, 100);
    EXPECT_GT(t.y_top, 5);
    chart_image::Canvas c(200, 60, {0, 0, 0});
    c.text(10, 10, "Abc", *f, {255, 255, 255});
    const auto im = c.image();
    EXPECT_NE(std::count(im.pixels.begin(), im.pixels.end(), 0), static_cast<long>(im.pixels.size()));
    // A size of 0 is refused even though an empty list alone would lead to the built-in font.
    EXPECT_THROW(chart_image::load_font({}, 0, false), errors::InvalidValueError);
}

TEST(FontMemo, KeepsThe32MostRecentlyUsed) {
    // Sizes no other test uses, so that the memo holds only these.
    std::vector<std::shared_ptr<const chart_image::Font>> first;
    // Sizes 300 to 331 are exactly 32 fonts and fill the memo. The vector keeps them alive after
    // they are dropped, so a reloaded font cannot reuse an old address and pass for the same one.
    for (int size = 300; size < 332; ++size) first.push_back(chart_image::font(size));
    EXPECT_EQ(chart_image::font(300), first[0]);  // a hit, now the most recent
    // Bold is part of the key, so this is a 33rd entry.
    EXPECT_NE(chart_image::font(300, true), first[0]);
    // That insertion dropped the least recently used, 301; 300 stays.
    EXPECT_EQ(chart_image::font(300), first[0]);
    // The order of checks matters: loading 301 again pushes out 302, now the oldest, and 331 below
    // is still a hit.
    EXPECT_NE(chart_image::font(301), first[1]);
    EXPECT_EQ(chart_image::font(331), first[31]);
}

// Text anchors: where the ink of a text lands for each anchor.
struct Ink {
    // The start values lie beyond any pixel, so the first inked one replaces all four.
    int left = 1 << 30, right = -1, top = 1 << 30, bottom = -1;
};

// Reads the red channel alone, which is enough for white on black. The threshold of 60 leaves out
// faint edge pixels that would widen the box.
Ink ink_of(const png_io::Image& im) {
    Ink k;
    for (int y = 0; y < im.height; ++y)
        for (int x = 0; x < im.width; ++x)
            if (im.pixels[(static_cast<std::size_t>(y) * im.width + x) * 3] > 60) {
                k.left = std::min(k.left, x), k.right = std::max(k.right, x);
                k.top = std::min(k.top, y), k.bottom = std::max(k.bottom, y);
            }
    return k;
}

TEST(TextAnchors, PlaceTheInkWhereTheLettersSay) {
    const auto f = chart_image::load_font({DEJAVU}, 28, false);
    auto draw = [&](const char* s, const char* anchor) {
        chart_image::Canvas c(400, 200, {0, 0, 0});
        c.text(200, 100, s, *f, {255, 255, 255}, anchor);
        return ink_of(c.image());
    };
    const Ink lt = draw("Hxd", "lt");
    EXPECT_EQ(lt.top, 100);  // the top of the ink, not of the ascender
    EXPECT_NEAR(lt.left, 202, 2);
    // Neither letter reaches below the baseline, so the lowest ink is the row just above y 100.
    const Ink ls = draw("Hx", "ls");
    EXPECT_EQ(ls.bottom, 99);  // sits on the baseline
    const Ink rm = draw("H", "rm");
    EXPECT_LE(rm.right, 199);
    // The few pixels allowed are the blank space to the right of the H.
    EXPECT_GE(rm.right, 195);
    const Ink mt = draw("HH", "mt");
    EXPECT_EQ(mt.top, 100);
    EXPECT_NEAR((mt.left + mt.right) / 2.0, 200, 1.5);
    // "mm" centres on the middle between ascender and descender, which lies
    // a little above the middle of a capital H.
    const Ink mm = draw("H", "mm");
    EXPECT_NEAR((mm.left + mm.right) / 2.0, 200, 1.5);
    EXPECT_LT(mm.top, 100);
    EXPECT_GT(mm.bottom, 100);
    EXPECT_THROW(draw("H", "xx"), errors::InvalidValueError);
}

TEST(TextAnchors, MalformedTextStillDraws) {
    const auto f = chart_image::load_font({DEJAVU}, 20, false);
    // 0xff can start no character, c3 a9 is a complete é, and e2 80 lacks its third byte. The
    // broken bytes are replaced one by one, which gives two marks for the cut-off pair.
    const auto cps = chart_image::code_points("a\xff\xc3\xa9\xe2\x80");
    EXPECT_EQ(cps, (std::vector<char32_t>{U'a', 0xFFFD, U'\u00e9', 0xFFFD, 0xFFFD}));
    // The literal is split because \xffb would be read as a single hex escape.
    EXPECT_EQ(f->impl().layout("a\xff" "b").glyphs.size(), 3u);
}

}  // namespace
