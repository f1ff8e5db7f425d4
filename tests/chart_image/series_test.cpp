// The numbers behind the charts: sweeps, groupings, labels and failures.

#include <gtest/gtest.h>

#include "analysis_core.h"
#include "chart_image.h"
#include "errors.h"
#include "fixture.h"

namespace {

using analysis_core::MPS;
using chart_fixture::entry;
using chart_fixture::spec;
using record::List;
using record::Record;
using record::Value;

// Turns a list field of a series row into doubles, ready for indexing or for comparing whole
// curves with ==. For kinds without a range, lo and hi hold none instead of a list.
std::vector<double> values(const Record& row, const char* key) {
    std::vector<double> out;
    for (const Value& v : row.at(key).as_list()) out.push_back(v.as_double());
    return out;
}

class Series : public ::testing::Test {
protected:
    void SetUp() override { chart_fixture::use_data(); }
};

// What one row must look like for an entry at a given speed. The value of second pins the step
// between points, and range says whether lo and hi are lists or none.
struct Sweep {
    const char* kind;
    double speed;
    std::size_t count;
    double first, last, second;
    bool range;
};

TEST_F(Series, SweepsHaveTheirLengthsEndsAndRanges) {
    // The count is one more than the number of steps: 121 points from 0 to 60 make 120 steps of
    // 0.5. The wind axis ends at 60 for entries at 15 and 45 mph but stretches to 80 for the entry
    // at 80, so the entry's own speed still lies on the curve.
    const Sweep table[] = {
        {"Force vs wind speed", 15, 121, 0, 60, 0.5, true},
        {"Force vs wind speed", 45, 121, 0, 60, 0.5, true},
        {"Force vs wind speed", 80, 121, 0, 80, 80.0 / 120, true},
        {"Area vs wind direction", 15, 73, 0, 360, 5, false},
        {"Polar projected area", 15, 73, 0, 360, 5, false},
        {"Force vs scale", 15, 101, 0.25, 2.0, 0.25 + 1.75 / 100, true},
        {"Force vs Cd", 15, 121, 0.01, 3.0, 0.01 + 2.99 / 120, false},
    };
    for (const Sweep& s : table) {
        SCOPED_TRACE(std::string(s.kind) + " at " + std::to_string(s.speed));
        const auto rows = chart_image::series(spec(s.kind, {entry("AA", s.speed)}));
        ASSERT_EQ(rows.size(), 1u);
        const Record& r = rows[0];
        EXPECT_EQ(r.keys(), (std::vector<std::string>{"label", "x", "y", "lo", "hi"}));
        EXPECT_EQ(r.at("label").as_text(), "Animal AA (test)");
        const auto x = values(r, "x");
        ASSERT_EQ(x.size(), s.count);
        EXPECT_EQ(values(r, "y").size(), s.count);
        EXPECT_EQ(x.front(), s.first);
        EXPECT_EQ(x.back(), s.last);  // exactly, not nearly
        EXPECT_EQ(x[1], s.second);
        EXPECT_EQ(r.at("lo").is_none(), !s.range);
        EXPECT_EQ(r.at("hi").is_none(), !s.range);
        if (s.range) {
            EXPECT_EQ(values(r, "lo").size(), s.count);
            EXPECT_EQ(values(r, "hi").size(), s.count);
        }
    }
}

// The loops compare doubles with ==, and floating-point products depend on the order of
// multiplication. Each expected value therefore repeats the grouping of the curve it checks;
// regrouping a formula on either side can break the test by a last bit.
TEST_F(Series, ForceCurvesFollowThePhysicsToTheBit) {
    // CC at 30° has area 0.56; scale 1.5 multiplies it by 2.25.
    const double rho = 1.2, cd = 0.9, scale = 1.5, low = 0.5, high = 1.4, speed = 20;
    const double a0 = analysis_core::projection("CC", 30);
    const double area = a0 * (scale * scale);
    const double q = 0.5 * rho * ((speed * MPS) * (speed * MPS));

    const Record wind = chart_image::series(spec("Force vs wind speed", {entry("CC", speed, 30.0, rho, cd, scale, low, high)}))[0];
    const auto wx = values(wind, "x"), wy = values(wind, "y"), wlo = values(wind, "lo"), whi = values(wind, "hi");
    for (std::size_t i = 0; i < wx.size(); ++i) {
        const double b = 0.5 * rho * ((wx[i] * MPS) * (wx[i] * MPS)) * area;
        ASSERT_EQ(wy[i], b * cd) << i;
        ASSERT_EQ(wlo[i], b * low) << i;
        ASSERT_EQ(whi[i], b * high) << i;
    }

    const Record sc = chart_image::series(spec("Force vs scale", {entry("CC", speed, 30.0, rho, cd, scale, low, high)}))[0];
    const auto sx = values(sc, "x"), sy = values(sc, "y"), shi = values(sc, "hi");
    for (std::size_t i = 0; i < sx.size(); ++i) {
        // The entry's own scale of 1.5 plays no part here: x replaces it, multiplied in twice from
        // left to right rather than squared first.
        ASSERT_EQ(sy[i], q * a0 * sx[i] * sx[i] * cd) << i;
        ASSERT_EQ(shi[i], q * a0 * sx[i] * sx[i] * high) << i;
    }
    // At the entry's own speed the curve meets the force of the result record.
    const Record result = analysis_core::calculate("CC", speed, 30.0, rho, cd, scale, analysis_core::NumArg(low),
                                                   analysis_core::NumArg(high));
    // The axis runs from 0 to 60 in steps of 0.5, so point 40 is exactly 20. The record multiplies
    // q by Cd before the area while the curve takes the area first, so the forces are compared
    // with a tolerance of a few last bits.
    ASSERT_EQ(wx[40], speed);
    EXPECT_DOUBLE_EQ(wy[40], result.at("force_n").as_double());
    EXPECT_DOUBLE_EQ(whi[40], result.at("force_high_n").as_double());

    const Record cdr = chart_image::series(spec("Force vs Cd", {entry("CC", speed, 30.0, rho, cd, scale, low, high)}))[0];
    const auto cx = values(cdr, "x"), cy = values(cdr, "y");
    for (std::size_t i = 0; i < cx.size(); ++i) ASSERT_EQ(cy[i], q * area * cx[i]) << i;
}

TEST_F(Series, AreaSeriesClosesAndRepeatsEveryHalfTurn) {
    const double scale = 2.0;
    const Record r = chart_image::series(spec("Area vs wind direction", {entry("CC", 15.0, 90.0, 1.225, 0.8, scale)}))[0];
    const auto x = values(r, "x"), y = values(r, "y");
    EXPECT_EQ(y.front(), y.back());
    // Points lie 5° apart, so 36 of them make 180°: y[0] is compared with y[36], and in the last
    // round y[36] with y[72].
    for (std::size_t j = 0; j + 36 < y.size(); ++j) EXPECT_EQ(y[j], y[j + 36]) << x[j];
    for (std::size_t j = 0; j < y.size(); ++j) EXPECT_EQ(y[j], analysis_core::projection("CC", x[j]) * (scale * scale));
    EXPECT_NE(y[1], y[2]);  // the fixture's CC differs per axis, so the repeat is no accident
}

TEST_F(Series, CalmEntryUsesTheAreaAtZeroDegrees) {
    // Calm air means speed 0 and an angle of none, so a curve that needs an area has to fall back
    // on 0°.
    const Value calm = entry("CC", 0.0, Value());
    const auto scale = chart_image::series(spec("Force vs scale", {calm}))[0];
    const auto cd = chart_image::series(spec("Force vs Cd", {calm}))[0];
    // Zero speed makes the pressure zero, so these curves are flat whatever the area is; only the
    // wind sweep below can show which area was taken.
    for (double v : values(scale, "y")) EXPECT_EQ(v, 0.0);
    for (double v : values(cd, "y")) EXPECT_EQ(v, 0.0);

    const auto wind = chart_image::series(spec("Force vs wind speed", {calm}))[0];
    const auto x = values(wind, "x"), y = values(wind, "y");
    EXPECT_EQ(x.back(), 60.0);
    EXPECT_EQ(y.front(), 0.0);
    const double area0 = analysis_core::projection("CC", 0);  // 0.5, not CC's 90° area
    EXPECT_DOUBLE_EQ(y.back(), 0.5 * 1.225 * (60 * MPS) * (60 * MPS) * area0 * 0.8);
    EXPECT_DOUBLE_EQ(y[120] / y[60], 4.0);  // the square of the speed
}

TEST_F(Series, EqualCoefficientsGiveEqualCurves) {
    for (const char* kind : {"Force vs wind speed", "Force vs scale"}) {
        const auto r = chart_image::series(spec(kind, {entry("DD", 15.0, 45.0, 1.225, 0.8, 1.0, 0.8, 0.8)}))[0];
        // Plain equality holds because the three curves differ only in the coefficient and are
        // multiplied in the same order.
        EXPECT_EQ(values(r, "lo"), values(r, "y")) << kind;
        EXPECT_EQ(values(r, "hi"), values(r, "y")) << kind;
    }
}

TEST_F(Series, CompareForcesTakesTheResultRecords) {
    const auto rows = chart_image::series(spec("Compare forces", {entry("AA"), entry("BB", 30.0, 45.0)}));
    ASSERT_EQ(rows.size(), 2u);
    // The low and high Cd are passed explicitly because calculate would otherwise set both to the
    // assumed Cd, whereas the fixture's entry carries 0.6 and 1.0.
    const Record b = analysis_core::calculate("BB", 30.0, 45.0, 1.225, 0.8, 1.0, analysis_core::NumArg(0.6),
                                              analysis_core::NumArg(1.0));
    EXPECT_EQ(rows[0].at("label").as_text(), "AA");
    EXPECT_EQ(rows[1].at("label").as_text(), "BB");
    // x is the entry's position counted from 0, and each row holds a single point. The label is
    // the bare code, not the longer form used for sweeps.
    EXPECT_EQ(values(rows[1], "x"), std::vector<double>{1});
    EXPECT_EQ(values(rows[1], "y"), std::vector<double>{b.at("force_n").as_double()});
    EXPECT_EQ(values(rows[1], "lo"), std::vector<double>{b.at("force_low_n").as_double()});
    EXPECT_EQ(values(rows[1], "hi"), std::vector<double>{b.at("force_high_n").as_double()});
}

TEST_F(Series, CompareForcesStopsAtTheFirstInvalidEntry) {
    try {
        // BB's Cd of 5 lies above the limit of 3. An unknown code such as ZZ raises a
        // MissingKeyError, which this catch does not take, so the expected message shows that work
        // stopped at BB.
        chart_image::series(spec("Compare forces", {entry("AA"), entry("BB", 15.0, 90.0, 1.225, 5.0), entry("ZZ")}));
        FAIL() << "no error";
    } catch (const errors::InvalidValueError& e) {
        EXPECT_STREQ(e.what(), "Assumed Cd: enter 0.01\u20133.");
    }
}

TEST_F(Series, CapturedConditionsAreNumberedFromOne) {
    List snaps;
    for (const char* code : {"AA", "CC", "AA"}) snaps.push_back(analysis_core::calculate(code, 15.0, 90.0, 1.225, 0.8, 1.0));
    Record s = spec("Captured conditions", {}, false, snaps);
    s.erase("entries");  // not read for this kind
    const auto rows = chart_image::series(s);
    ASSERT_EQ(rows.size(), 3u);
    // The number in the label counts from 1 while x counts from 0, so the second AA is "AA / 3" at
    // x = 2. The number keeps repeated codes apart.
    EXPECT_EQ(rows[0].at("label").as_text(), "AA / 1");
    EXPECT_EQ(rows[1].at("label").as_text(), "CC / 2");
    EXPECT_EQ(rows[2].at("label").as_text(), "AA / 3");
    EXPECT_EQ(values(rows[2], "x"), std::vector<double>{2});
    EXPECT_EQ(values(rows[1], "y"), std::vector<double>{snaps[1].as_record().at("force_n").as_double()});

    EXPECT_TRUE(chart_image::series(spec("Captured conditions", {}, false, {})).empty());
}

TEST_F(Series, UnknownKindFailsAfterTheFirstArea) {
    try {
        chart_image::series(spec("Pie", {entry("AA"), entry("BB")}));
        FAIL() << "no error";
    } catch (const errors::InvalidValueError& e) {
        EXPECT_STREQ(e.what(), "Unknown chart type: Pie");
    }
    // The first entry's area is computed before the kind is examined.
    EXPECT_THROW(chart_image::series(spec("Pie", {entry("ZZ")})), errors::MissingKeyError);
    // With no entries there is no area to compute and the kind is never examined, so even an
    // unknown kind gives an empty result instead of an error.
    EXPECT_TRUE(chart_image::series(spec("Pie", {})).empty());
    EXPECT_TRUE(chart_image::series(spec("Force vs Cd", {})).empty());
}

TEST_F(Series, MalformedRequestsFailWithTheirKind) {
    auto without = [](const char* kind, const char* key) {
        Record s = spec(kind, {entry("AA")});
        s.erase(key);
        return s;
    };
    struct Case {
        Record request;
        std::string key;
    };
    const Case missing[] = {
        {without("Force vs Cd", "kind"), "kind"},
        {without("Force vs Cd", "entries"), "entries"},
        {without("Compare forces", "entries"), "entries"},
        {without("Captured conditions", "snapshots"), "snapshots"},
    };
    for (const Case& c : missing) {
        try {
            chart_image::series(c.request);
            ADD_FAILURE() << c.key;
        } catch (const errors::MissingKeyError& e) {
            EXPECT_EQ(e.key(), c.key);
        }
    }
    // An entry is a code followed by a list of seven conditions. The cases are a bare text, a
    // missing list, a list of two, a code that is no text, and a speed given as text, which is a
    // type error here rather than being parsed as a number.
    const Value shapes[] = {
        Value("AA"),
        List{Value("AA")},
        List{Value("AA"), Value(List{15.0, 90.0})},
        List{Value(5), Value(List{15.0, 90.0, 1.225, 0.8, 1.0, 0.6, 1.0})},
        entry("AA", Value("fast")),
    };
    for (const Value& e : shapes) EXPECT_THROW(chart_image::series(spec("Force vs scale", {e})), errors::TypeError);
}

}  // namespace
