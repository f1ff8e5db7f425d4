// Axis ticks, colour parsing and mixing, and where bars stand.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "chart_image.h"
#include "errors.h"

namespace {

using chart_image::Rgb;

// Compares the chart's arithmetic with values worked out by hand. ticks turns an upper value into
// round axis steps, parse_color and blend yield 8-bit channels, and bar_slots splits a horizontal
// range into places for bars. The tests need no fixture data and share no state, so their order
// does not matter.
TEST(Ticks, StepsOfOneTwoTwoAndAHalfOrFive) {
    struct Case {
        double upper;
        std::vector<double> want;
    };
    // The rows agree with five steps being wanted: 101 / 5 = 20.2 is taken up to 25, and five
    // steps of 25 reach 125. Zero and negative values fall back to an axis from 0 to 1.
    const Case table[] = {
        {100, {0, 20, 40, 60, 80, 100}},
        {101, {0, 25, 50, 75, 100, 125}},
        {1, {0, 0.2, 0.4, 0.6000000000000001, 0.8, 1.0}},
        {3, {0, 1, 2, 3}},
        {7, {0, 2, 4, 6, 8}},
        {12.5, {0, 2.5, 5, 7.5, 10, 12.5}},
        {0.37, {0, 0.1, 0.2, 0.30000000000000004, 0.4}},
        {0.05, {0, 0.01, 0.02, 0.03, 0.04, 0.05}},
        {0, {0, 0.2, 0.4, 0.6, 0.8, 1.0}},
        {-3, {0, 0.2, 0.4, 0.6, 0.8, 1.0}},
        {387.8, {0, 100, 200, 300, 400}},
        {484.7, {0, 100, 200, 300, 400, 500}},
        // Rounding of upper / n lands a hair above the step; the tolerance
        // keeps the small step, and the ceiling then adds one more tick.
        {5e-06, {0, 1e-06, 2e-06, 3e-06, 4e-06, 5e-06, 6e-06}},
        {1e-05, {0, 2e-06, 4e-06, 6e-06, 8e-06, 1e-05, 1.2e-05}},
    };
    for (const Case& c : table) {
        const std::vector<double> got = chart_image::ticks(c.upper);
        ASSERT_EQ(got.size(), c.want.size()) << c.upper;
        for (std::size_t i = 0; i < got.size(); ++i) EXPECT_DOUBLE_EQ(got[i], c.want[i]) << c.upper << " #" << i;
        EXPECT_GE(got.back(), c.upper);
    }
}

TEST(Ticks, AlwaysReachTheUpperValue) {
    for (double upper = 1e-6; upper < 1e7; upper *= 1.37) {
        const auto t = chart_image::ticks(upper);
        ASSERT_GE(t.size(), 2u);
        EXPECT_EQ(t.front(), 0);
        EXPECT_GE(t.back(), upper) << upper;
        // No surplus tick may follow the one that reaches upper. This holds for the values sampled
        // here, not in general: 5e-06 in the table above ends with 6e-06.
        EXPECT_LT(t[t.size() - 2], upper) << upper;
    }
}

TEST(Ticks, ValuesThatCannotScaleAnAxisAreErrors) {
    // The smallest denormal is positive and finite, but a fifth of it rounds to zero, which leaves
    // no usable step.
    const double bad[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                          std::numeric_limits<double>::denorm_min()};
    for (double v : bad) EXPECT_THROW(chart_image::ticks(v), errors::InvalidValueError) << v;
    EXPECT_THROW(chart_image::ticks(10, 0), errors::InvalidValueError);
}

TEST(Colours, GridOfTheTwoPalettes) {
    EXPECT_EQ(chart_image::blend("#aebbc8", "#222c38", 0.35), (Rgb{83, 94, 106}));
    EXPECT_EQ(chart_image::blend("#52616d", "#ffffff", 0.35), (Rgb{194, 200, 204}));
}

// Rounding halves away from zero, as std::lround does, would give 1, 2, 3 here.
TEST(Colours, BlendRoundsHalvesToEven) {
    // 1 * 0.5 + 0 = 0.5 -> 0; 3 * 0.5 = 1.5 -> 2; 5 * 0.5 = 2.5 -> 2.
    EXPECT_EQ(chart_image::blend("#010305", "#000000", 0.5), (Rgb{0, 2, 2}));
}

TEST(Colours, ParserAcceptsHexFormsAndNamesWhatItRejects) {
    EXPECT_EQ(chart_image::parse_color("#4c96c9"), (Rgb{0x4c, 0x96, 0xc9}));
    EXPECT_EQ(chart_image::parse_color("#4C96C9"), (Rgb{0x4c, 0x96, 0xc9}));
    EXPECT_EQ(chart_image::parse_color("#fa0"), (Rgb{0xff, 0xaa, 0x00}));
    for (const char* bad : {"", "#", "4c96c9", "#4c96c", "#4c96c9f", "#4c96cg", " #4c96c9", "#4c96c9\n"}) {
        try {
            chart_image::parse_color(bad);
            ADD_FAILURE() << bad;
        } catch (const errors::InvalidValueError& e) {
            EXPECT_NE(std::string(e.what()).find(std::string("'") + bad + "'"), std::string::npos) << e.what();
        }
    }
}

TEST(Bars, WidthIsCappedAt74) {
    // A slot is (1210 - 112) / 2 = 549 wide, and 0.65 of that is far above the cap. With twenty
    // bars the slot is 54.9, so the bar keeps its own 35.685.
    const auto two = chart_image::bar_slots(2, 112, 1210);
    EXPECT_DOUBLE_EQ(two[0].width, 74);
    EXPECT_DOUBLE_EQ(two[0].centre, 112 + 0.5 * 549);
    EXPECT_DOUBLE_EQ(two[1].centre, 112 + 1.5 * 549);
    const auto twenty = chart_image::bar_slots(20, 112, 1210);
    EXPECT_DOUBLE_EQ(twenty[0].width, 0.65 * 54.9);
    EXPECT_DOUBLE_EQ(twenty[19].centre, 112 + 19.5 * 54.9);
}

TEST(Bars, LabelsThinOutAbove16Bars) {
    struct Case {
        std::size_t count, every;
    };
    // The expected spacing is count / 16 rounded up: 17 gives 2, 33 gives 3, and 100 gives 7,
    // which leaves 15 labels at indexes 0, 7, 14 up to 98.
    for (const Case c : {Case{1, 1}, Case{16, 1}, Case{17, 2}, Case{32, 2}, Case{33, 3}, Case{100, 7}}) {
        const auto slots = chart_image::bar_slots(c.count, 112, 1210);
        ASSERT_EQ(slots.size(), c.count);
        for (std::size_t i = 0; i < c.count; ++i) EXPECT_EQ(slots[i].labelled, i % c.every == 0) << c.count << " #" << i;
    }
    EXPECT_TRUE(chart_image::bar_slots(0, 112, 1210).empty());
}

}  // namespace
