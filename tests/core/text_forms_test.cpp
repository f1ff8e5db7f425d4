/*
 * Checks the conversions between doubles and text against tables of exact expected results. Three
 * forms of output, rounding to whole numbers and the parsing of numbers each have their own table,
 * chosen around the points where the form or the answer changes. Results are compared exactly,
 * without tolerance, since a single wrong digit is a failure.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "errors.h"
#include "text_forms.h"

namespace {

TEST(text_forms, shortest_round_trip_forms) {
    // The exponent form begins below 0.0001 and at 1e16: 9999999999999998.0 is the last double
    // before it and still plain. Whole numbers keep ".0", zero keeps its sign, and 0.1 + 0.2 needs
    // all 17 digits to read back as the same double.
    const struct {
        double x;
        const char* text;
    } cases[] = {
        {0.8, "0.8"},          {1.0, "1.0"},       {90.0, "90.0"},
        {1e-05, "1e-05"},      {0.0001, "0.0001"}, {0.00012345, "0.00012345"},
        {1e16, "1e+16"},       {9999999999999998.0, "9999999999999998.0"},
        {123456789012345678.0, "1.2345678901234568e+17"},
        {0.1 + 0.2, "0.30000000000000004"}, {-2.5, "-2.5"}, {0.0, "0.0"}, {-0.0, "-0.0"},
        {1e100, "1e+100"},     {5e-324, "5e-324"}, {27.54, "27.54"},
        {std::numeric_limits<double>::infinity(), "inf"},
    };
    for (const auto& c : cases) EXPECT_EQ(text_forms::shortest(c.x), c.text) << c.text;
    EXPECT_EQ(text_forms::shortest(std::nan("")), "nan");
}

TEST(text_forms, general_format_like_percent_g) {
    // Six significant digits with trailing zeros dropped: 123456789 becomes 1.23457e+08, and 300
    // has no point. 100000 still fits in six digits, while 1e6 takes an exponent.
    const struct {
        double x;
        const char* text;
    } cases[] = {
        {0, "0"},       {0.01, "0.01"}, {0.25, "0.25"}, {300, "300"},    {400, "400"},
        {0.5, "0.5"},   {1e-5, "1e-05"}, {123456789, "1.23457e+08"}, {100000, "100000"},
        {1e6, "1e+06"}, {2.5, "2.5"},   {-3.0, "-3"},   {0.0001, "0.0001"},
    };
    for (const auto& c : cases) EXPECT_EQ(text_forms::general(c.x), c.text) << c.text;
}

TEST(text_forms, fixed_decimals_round_from_the_stored_double) {
    // 2.675 is stored as 2.67499999..., 0.125 exactly: ties of exact values go to even.
    const struct {
        double x;
        int d;
        const char* text;
    } cases[] = {
        {2.675, 2, "2.67"}, {0.125, 2, "0.12"}, {0.375, 2, "0.38"}, {27.5415, 2, "27.54"},
        {-0.001, 2, "-0.00"}, {1234.5, 0, "1234"}, {1e20, 1, "100000000000000000000.0"},
    };
    for (const auto& c : cases) EXPECT_EQ(text_forms::fixed(c.x, c.d), c.text) << c.text;
}

TEST(text_forms, halves_round_to_even) {
    // Only exact halves go to the even neighbour: 1.5 and 2.5 both give 2, but 2.500001 lies past
    // the half and gives 3.
    const struct {
        double x;
        double r;
    } cases[] = {{0.5, 0}, {1.5, 2}, {2.5, 2}, {-2.5, -2}, {2.500001, 3}, {357.5, 358}, {12.5, 12}};
    for (const auto& c : cases) EXPECT_EQ(text_forms::round_half_even(c.x), c.r) << c.x;
    EXPECT_EQ(text_forms::round_half_even_int(17.5), 18);
}

TEST(text_forms, number_syntax_accepted) {
    // An underscore may stand between two digits, in the exponent too, so "1e1_0" is 1e10. Numbers
    // too large become infinite and those too small become zero, rather than being refused.
    const struct {
        const char* text;
        double value;
    } cases[] = {
        {"12", 12},       {" 12 ", 12},      {"\t-3.5\n", -3.5}, {"+7", 7},   {".8", 0.8},
        {"8.", 8},        {"1e3", 1000},     {"1E-2", 0.01},     {"1_000", 1000}, {"1_0.2_5", 10.25},
        {"1e1_0", 1e10},  {"0300", 300},     {"1e999", HUGE_VAL}, {"-1e999", -HUGE_VAL},
        {"1e-999", 0.0},  {"inf", HUGE_VAL}, {"-Infinity", -HUGE_VAL}, {"iNF", HUGE_VAL},
        // Unicode white space around the number, as pasted from a web page.
        {"\u00a07", 7},  {"7\u00a0", 7},    {"\u2003-2.5\u3000", -2.5}, {"\u202f \u2009\u00a01e3\u2029\u0085", 1000},
        {"\u1680\u205f\u2028inf\u200a", HUGE_VAL},
    };
    for (const auto& c : cases) {
        auto v = text_forms::parse_number(c.text);
        ASSERT_TRUE(v.has_value()) << c.text;
        EXPECT_EQ(*v, c.value) << c.text;
    }
    // Kept out of the table because NaN is unequal to everything, itself included, so EXPECT_EQ
    // would fail on a correct result.
    for (const char* t : {"nan", "NaN", "-nan"}) EXPECT_TRUE(std::isnan(text_forms::parse_number(t).value())) << t;
}

TEST(text_forms, number_syntax_rejected) {
    // Literals such as "\xa0" "7" are split because a hex escape takes in every hex digit after
    // it, and the 7 would become part of it.
    for (const char* t : {"", "   ", "abc", "1,000", "0x10", "1__0", "_1", "1_", "1e", "1e+", ".", "+", "- 1",
                          "1.2.3", "12abc", "inf1", "infinit", "nana", "1 2", "\xc2\xa0", "1e_5", "1._5",
                          // White space inside, characters that only look like it, a bare
                          // Latin-1 no-break space, the ASCII separators, and digits beyond ASCII.
                          "1\u00a0000", "-\u00a01", "\u200b7", "\ufeff7", "\xa0" "7", "\x1c" "7", "\u0667", "\uff17",
                          "1\u0660"}) {
        EXPECT_FALSE(text_forms::parse_number(t).has_value()) << "'" << t << "'";
    }
    // The same kind of text that parse_number answers with an empty result makes to_number throw.
    EXPECT_THROW(text_forms::to_number("abc"), errors::MalformedDataError);
}

}  // namespace
