#pragma once
// The program's text forms of numbers: how a double is written (settings,
// JSON, CSV), how it is shown (general and fixed formats), how halves are
// rounded, and how typed text is read back as a number. Every module uses
// these so that one number always looks the same everywhere. All of them are
// independent of the process locale.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace text_forms {

// Shortest decimal text that reads back as the same double, with ".0" for
// whole numbers and exponent form below 0.0001 or from 1e16 on:
// 0.8, 1.0, 90.0, 1e-05, 1e+16, inf, -inf, nan.
std::string shortest(double x);

// General format (%g): at most `precision` significant digits, trailing zeros
// and a trailing point dropped, exponent form below 1e-4 or from 10^precision.
std::string general(double x, int precision = 6);

// Fixed decimals (%.Nf), correctly rounded from the stored double.
std::string fixed(double x, int decimals);

// Nearest integer, an exact half going to the even one (2.5 -> 2, 3.5 -> 4).
double round_half_even(double x);
std::int64_t round_half_even_int(double x);

// The number syntax of typed inputs: white space around it (Unicode's too,
// such as the no-break space; digits are ASCII only), an optional sign,
// digits with an optional fraction (".8" and "8." included), an optional
// exponent, single underscores between digits, and inf / infinity / nan in
// any letter case. Anything else, an empty text included, is no number.
// Too large a magnitude reads as infinity, too small as zero.
std::optional<double> parse_number(std::string_view text);

// parse_number, or errors::MalformedDataError when the text is no number.
double to_number(std::string_view text);

// Plain decimal integer text.
std::string integer(std::int64_t i);

}  // namespace text_forms
