// The chart picture: PNG form, what is drawn for which request, exact band
// compositing, and the errors of bad requests.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "analysis_core.h"
#include "chart_image.h"
#include "errors.h"
#include "fixture.h"
#include "png_io.h"

namespace {

using chart_fixture::entry;
using chart_fixture::spec;
using chart_image::Rgb;
using record::List;
using record::Record;
using record::Value;

// Renders chart requests to PNG bytes, decodes them and samples single pixels or boxes. Requests
// come from the fixture's spec and entry, draw takes them through chart and decode into a Picture,
// and at and all read the result. Most positions are fixed pixel numbers: the plot runs from y 144
// to 735 and starts at x 112, ending at 875 for curves and 1210 for bars. A change to the layout
// therefore means changing these numbers too.
constexpr Rgb DARK_BG{0x15, 0x1b, 0x23};
// Both constants repeat bg and panel of chart_fixture::dark(), the default palette of spec(), and
// have to change together with it.
constexpr Rgb DARK_PANEL{0x22, 0x2c, 0x38};

struct Picture {
    png_io::Image im;
    // Pixels are stored row by row with three bytes each: at(2, 1) in a picture 1280 wide starts
    // at byte (1280 + 2) * 3 = 3846. There is no bounds check, so callers keep x and y inside the
    // picture.
    Rgb at(int x, int y) const {
        const std::size_t i = (static_cast<std::size_t>(y) * im.width + x) * 3;
        return {im.pixels[i], im.pixels[i + 1], im.pixels[i + 2]};
    }
    // Whether every pixel of the box (inclusive) has colour c.
    bool all(int x0, int y0, int x1, int y1, Rgb c) const {
        // Stops at the first differing pixel. A negated call thus says that something was drawn in
        // the box, not what.
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x)
                if (!(at(x, y) == c)) return false;
        return true;
    }
};

Picture draw(const Record& request) { return {png_io::decode(chart_image::chart(request))}; }

class Chart : public ::testing::Test {
protected:
    // Runs before each test of the fixture, but the once_flag inside use_data lets only the first
    // call set the data folder.
    void SetUp() override { chart_fixture::use_data(); }
};

TEST_F(Chart, IsAn8BitRgbPngOfFixedSizeAndDeterministic) {
    for (std::string_view kind : chart_image::KINDS) {
        SCOPED_TRACE(std::string(kind));
        // Entries and a snapshot are both supplied so that one request shape serves the whole list
        // of kinds.
        List snaps{analysis_core::calculate("AA", 15.0, 90.0, 1.225, 0.8, 1.0)};
        const Record request = spec(std::string(kind), {entry("AA"), entry("BB")}, true, snaps);
        const std::string png = chart_image::chart(request);
        // 33 bytes are the 8-byte signature plus the 25-byte IHDR chunk. Stopping here keeps the
        // reads at 24 and 25 in range: the IHDR data starts at byte 16, and width and height take
        // the first eight bytes of it.
        ASSERT_GT(png.size(), 33u);
        EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
        EXPECT_EQ(png[24], 8);  // bit depth
        EXPECT_EQ(png[25], 2);  // colour type RGB
        const png_io::Image im = png_io::decode(png);
        EXPECT_EQ(im.width, 1280);
        EXPECT_EQ(im.height, 880);
        EXPECT_EQ(im.channels, 3);
        // Drawing from a copy shows that the bytes depend on the request's values and not on the
        // identity of the object.
        const Record copy = request;
        EXPECT_EQ(chart_image::chart(copy), png);
    }
}

TEST_F(Chart, EmptyChartHasOnlyTitleSubtitleAndMessage) {
    const Picture p = draw(spec("Captured conditions", {}, true, {}));
    // Everything outside the three texts is background: no axes, legend or note.
    EXPECT_TRUE(p.all(0, 0, 1279, 31, DARK_BG));
    EXPECT_TRUE(p.all(0, 100, 1279, 420, DARK_BG));
    EXPECT_TRUE(p.all(0, 460, 1279, 879, DARK_BG));
    EXPECT_TRUE(p.all(0, 0, 43, 879, DARK_BG));
    EXPECT_TRUE(p.all(700, 0, 1279, 420, DARK_BG));
    EXPECT_FALSE(p.all(44, 32, 400, 60, DARK_BG));    // title
    EXPECT_FALSE(p.all(44, 76, 400, 95, DARK_BG));    // subtitle
    EXPECT_FALSE(p.all(300, 425, 980, 455, DARK_BG)); // message
    // The message is centred on (640, 440).
    int left = 1280, right = -1;
    for (int y = 420; y < 460; ++y)
        for (int x = 0; x < 1280; ++x)
            if (!(p.at(x, y) == DARK_BG)) left = std::min(left, x), right = std::max(right, x);
    // The middle of the outermost inked columns stands for the text's centre; the tolerance leaves
    // room for the blank space beside the first and last glyph.
    EXPECT_NEAR((left + right) / 2.0, 640, 2);
}

TEST_F(Chart, BandIsCompositedAtOpacity45) {
    // A wide band (Cd 0.4 to 1.6) around AA's curve; at 30 mph the column
    // lies midway between the x grid lines 24 and 36.
    const Record on = spec("Force vs wind speed", {entry("AA", 15.0, 90.0, 1.225, 0.8, 1.0, 0.4, 1.6)});
    const auto rows = chart_image::series(on);
    // The sweep for 15 mph ends at 60 mph, and sample 60 is the one at 30 mph, which puts the
    // samples 0.5 mph apart.
    const double y30 = rows[0].at("y").as_list()[60].as_double();
    const double hi30 = rows[0].at("hi").as_list()[60].as_double();
    // Force grows with speed, so the last value of the upper edge is the largest and sets the top
    // of the axis.
    const double ymax = chart_image::ticks(rows[0].at("hi").as_list().back().as_double()).back();
    // Maps 0 to the bottom row 735 and ymax to the top row 144; y grows downwards, hence the
    // subtraction.
    auto py = [&](double v) { return 735 - (v / ymax) * (735 - 144); };
    const int x = 112 + 381;                                    // px(30) = 493.5
    const int y = static_cast<int>((py(y30) + py(hi30)) / 2);  // midway between curve and upper edge
    // With more than 30 pixels between curve and upper edge, the midpoint lies at least 15 from
    // either, clear of the curve's own stroke.
    ASSERT_GT(py(y30) - py(hi30), 30);

    const Rgb c = chart_image::parse_color(chart_image::COLORS[0]);
    // The weights add up to 255, so equal colours stay unchanged. For example, 255 over 34 gives
    // (11475 + 7140) / 255 = 73. The divisor is odd, so no exact halves occur and the rounding
    // rule for ties cannot matter.
    auto mix = [](int src, int below) { return static_cast<std::uint8_t>(std::lround((src * 45 + below * 210) / 255.0)); };
    const Rgb want{mix(c.r, DARK_PANEL.r), mix(c.g, DARK_PANEL.g), mix(c.b, DARK_PANEL.b)};
    EXPECT_EQ(draw(on).at(x, y), want);

    Record off = on;
    // Nothing else differs between the two requests, so panel colour at the same pixel ties the
    // tint to the band.
    off.set("sensitivity", false);
    const Picture plain = draw(off);
    EXPECT_EQ(plain.at(x, y), DARK_PANEL);
    EXPECT_TRUE(plain.all(44, 830, 900, 860, DARK_BG));  // and no note
}

TEST_F(Chart, NoteAndRangesFollowTheKind) {
    struct Case {
        const char* kind;
        bool sensitivity;
        bool note;
    };
    // The note needs both a kind that shows ranges and the switch, except for captured conditions,
    // which show it with the switch off.
    const Case table[] = {
        {"Force vs wind speed", true, true},   {"Force vs scale", true, true},  {"Compare forces", true, true},
        {"Captured conditions", false, true},  {"Force vs Cd", true, false},    {"Area vs wind direction", true, false},
        {"Polar projected area", true, false}, {"Compare forces", false, false},
    };
    // The last two arguments give a range from 0.6 to 1.0 around the Cd of 0.8, the same as the
    // defaults of entry().
    List snaps{analysis_core::calculate("AA", 15.0, 90.0, 1.225, 0.8, 1.0, analysis_core::NumArg(0.6),
                                        analysis_core::NumArg(1.0))};
    for (const Case& c : table) {
        SCOPED_TRACE(std::string(c.kind) + (c.sensitivity ? " on" : " off"));
        const Picture p = draw(spec(c.kind, {entry("AA")}, c.sensitivity, snaps));
        EXPECT_EQ(!p.all(44, 836, 250, 856, DARK_BG), c.note);  // left of the polar footer
    }
    // Error bars of the captured condition are drawn although sensitivity is off:
    // white pixels in the bar's centre column above the bar's top.
    const Picture bars = draw(spec("Captured conditions", {}, false, snaps));
    const int centre = static_cast<int>(chart_image::bar_slots(1, 112, 1210)[0].centre);
    bool cap = false;
    // The single slot is centred at 112 + 549 = 661, so this scans column 665 for the palette's fg
    // colour. The whole plot height is searched because the height of the mark depends on the
    // force.
    for (int y = 144; y < 735; ++y) cap = cap || bars.at(centre + 4, y) == Rgb{0xed, 0xf1, 0xf5};
    EXPECT_TRUE(cap);
}

TEST_F(Chart, TwelfthSeriesTakesTheFirstColourAgain) {
    List entries;
    for (const char* code : chart_fixture::CODES) entries.push_back(entry(code));
    // Eleven codes plus AA make twelve entries, so index 11 wraps round to colour 0.
    entries.push_back(entry("AA"));
    const Picture p = draw(spec("Compare forces", entries, false));
    const auto slots = chart_image::bar_slots(12, 112, 1210);
    const Rgb first = chart_image::parse_color(chart_image::COLORS[0]);
    // Row 725 is ten pixels above the zero line, so the test relies on these bars being taller
    // than that.
    EXPECT_EQ(p.at(static_cast<int>(slots[0].centre), 725), first);
    EXPECT_EQ(p.at(static_cast<int>(slots[11].centre), 725), first);
    // The eleventh bar still has its own colour, so the wrap does not come early.
    EXPECT_EQ(p.at(static_cast<int>(slots[10].centre), 725), chart_image::parse_color(chart_image::COLORS[10]));
}

TEST_F(Chart, LegendSwatchesAndPlotFrame) {
    const Picture p = draw(spec("Force vs Cd", {entry("AA"), entry("BB")}));
    // Swatches are sampled at x 900, one legend row being 40 pixels below the other.
    EXPECT_EQ(p.at(900, 199), chart_image::parse_color(chart_image::COLORS[0]));
    EXPECT_EQ(p.at(900, 239), chart_image::parse_color(chart_image::COLORS[1]));
    EXPECT_EQ(p.at(500, 735), chart_image::blend("#aebbc8", "#222c38", 0.35));  // the zero grid line
    EXPECT_EQ(p.at(875, 300), chart_image::blend("#aebbc8", "#222c38", 0.35));  // the last x grid line
    // This and the next two points lie just outside the frame: one pixel above the top, one left
    // of 112 and five right of 875.
    EXPECT_EQ(p.at(300, 143), DARK_BG);
    EXPECT_EQ(p.at(111, 300), DARK_BG);
    EXPECT_EQ(p.at(880, 300), DARK_BG);
}

TEST_F(Chart, WindSpeedCurvesShareOneAxis) {
    // AA at 15 mph sweeps 0 to 60, BB at 120 mph sweeps 0 to 120: the axis runs
    // to 120 and AA's curve stops halfway across.
    const Picture p = draw(spec("Force vs wind speed", {entry("AA"), entry("BB", 120.0)}, false));
    const Rgb aa = chart_image::parse_color(chart_image::COLORS[0]);
    auto column_has = [&](int x, Rgb c) {
        for (int y = 144; y <= 735; ++y)
            if (p.at(x, y) == c) return true;
        return false;
    };
    const int half = 112 + 763 / 2;  // px(60)
    // Column 453 stands for about 53.6 mph, inside AA's sweep, and column 503 for about 61.5 mph,
    // just past its end. The margins keep the checks off the end of the line itself.
    EXPECT_TRUE(column_has(half - 40, aa));
    EXPECT_FALSE(column_has(half + 10, aa));
    EXPECT_TRUE(column_has(860, chart_image::parse_color(chart_image::COLORS[1])));
}

TEST_F(Chart, BadRequestsFailWithClearErrors) {
    auto without = [](const char* key) {
        Record s = spec("Force vs Cd", {entry("AA")});
        s.erase(key);
        return s;
    };
    for (const char* key : {"kind", "entries", "palette", "font", "sensitivity"}) {
        try {
            chart_image::chart(without(key));
            // ADD_FAILURE lets the loop go on to the remaining keys, while FAIL further down
            // leaves the test at once.
            ADD_FAILURE() << key;
        } catch (const errors::MissingKeyError& e) {
            EXPECT_EQ(e.key(), key);
        }
    }

    // A palette of three colours and one of five are both refused, so an extra name is as much an
    // error as a lacking one.
    Record three = chart_fixture::dark();
    three.erase("muted");
    Record five = chart_fixture::dark();
    five.set("accent", "#416e8a");
    for (const Record& palette : {three, five})
        EXPECT_THROW(chart_image::chart(spec("Force vs Cd", {entry("AA")}, true, {}, palette)),
                     errors::InvalidValueError);

    Record bad = chart_fixture::dark();
    // The length is right and one digit is not hexadecimal; the error has to quote the text as
    // given.
    bad.set("panel", "#22zc38");
    try {
        chart_image::chart(spec("Force vs Cd", {entry("AA")}, true, {}, bad));
        FAIL() << "no error";
    } catch (const errors::InvalidValueError& e) {
        EXPECT_NE(std::string(e.what()).find("'#22zc38'"), std::string::npos) << e.what();
    }

    try {
        chart_image::chart(spec("Histogram", {entry("AA")}));
        FAIL() << "no error";
    } catch (const errors::InvalidValueError& e) {
        EXPECT_STREQ(e.what(), "Unknown chart type: Histogram");
    }
}

TEST_F(Chart, ValuesThatCannotBeDrawnAreErrorsNotPictures) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const char* kind : {"Force vs wind speed", "Force vs scale", "Force vs Cd"}) {
        EXPECT_THROW(chart_image::chart(spec(kind, {entry("AA", inf)})), errors::InvalidValueError) << kind;
        // 1e200 is finite itself, but its square overflows to infinity, so checking the input
        // alone would not catch it.
        EXPECT_THROW(chart_image::chart(spec(kind, {entry("AA", 1e200)})), errors::InvalidValueError) << kind;
    }
    // The pressure of the scale and Cd curves comes from the entry's speed.
    for (const char* kind : {"Force vs scale", "Force vs Cd"})
        EXPECT_THROW(chart_image::chart(spec(kind, {entry("AA", nan)})), errors::InvalidValueError) << kind;
    EXPECT_THROW(chart_image::chart(spec("Area vs wind direction", {entry("AA", 15.0, 90.0, 1.225, 0.8, inf)})),
                 errors::InvalidValueError);
}

TEST_F(Chart, WildCapturedValuesStillDraw) {
    // Hand-edited captured conditions may hold any finite numbers.
    Record neg = analysis_core::calculate("AA", 15.0, 90.0, 1.225, 0.8, 1.0);
    neg.set("force_n", -1e300);
    neg.set("force_low_n", -1e300);
    neg.set("force_high_n", 1e300);
    // Starts as a copy of neg, so the three force fields all have to be replaced.
    Record tiny = neg;
    tiny.set("force_n", 1e-300);
    tiny.set("force_low_n", 0);
    tiny.set("force_high_n", 2e-300);
    // Drawn one at a time, so that the tiny values get an axis of their own instead of vanishing
    // beside 1e300.
    for (const Record& r : {neg, tiny}) {
        const Picture p = draw(spec("Captured conditions", {}, true, {r}));
        EXPECT_EQ(p.im.width, 1280);
    }
}

TEST_F(Chart, CalmBarsStandOnTheDefaultScale) {
    // All forces 0: ticks 0 to 1, bars without height, still a picture.
    const Picture p = draw(spec("Compare forces", {entry("AA", 0.0, Value())}));
    const int centre = static_cast<int>(chart_image::bar_slots(1, 112, 1210)[0].centre);
    // 20 pixels off the centre is still within the bar's half width of 37. Row 700 shows bare
    // panel, while row 735 below has the series colour: a bar of no height still paints the zero
    // line.
    EXPECT_EQ(p.at(centre + 20, 700), DARK_PANEL);
    EXPECT_EQ(p.at(centre + 20, 735), chart_image::parse_color(chart_image::COLORS[0]));
}

}  // namespace
