#include "text_forms.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <locale.h>

#include "errors.h"

namespace text_forms {

namespace {

// Decimal digits and exponent of the shortest round-trip form of a finite,
// non-zero magnitude: value = 0.d1d2...dn * 10^(exp+1).
struct Digits {
    std::string digits;
    int exp = 0;  // scientific exponent of the first digit
};

Digits shortest_digits(double x) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
    std::string_view s(buf, static_cast<std::size_t>(r.ptr - buf));
    Digits d;
    std::size_t e = s.find('e');
    for (char c : s.substr(0, e))
        if (c >= '0' && c <= '9') d.digits += c;
    std::from_chars(s.data() + e + 1 + (s[e + 1] == '+' ? 1 : 0), s.data() + s.size(), d.exp);
    while (d.digits.size() > 1 && d.digits.back() == '0') d.digits.pop_back();
    return d;
}

locale_t c_locale() {
    static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return loc;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// White space beyond ASCII, in UTF-8: what a number pasted from a web page or
// a word processor may carry around it (no-break, em, thin, ideographic space,
// line and paragraph separators and the like).
constexpr std::string_view WIDE_SPACES[] = {
    "\u0085", "\u00a0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005",
    "\u2006", "\u2007", "\u2008", "\u2009", "\u200a", "\u2028", "\u2029", "\u202f", "\u205f", "\u3000",
};

// Length in bytes of the white-space character that s starts (or, with
// at_end, ends) with; 0 when there is none.
std::size_t space_length(std::string_view s, bool at_end) {
    if (s.empty()) return 0;
    if (is_space(at_end ? s.back() : s.front())) return 1;
    for (std::string_view w : WIDE_SPACES)
        if (at_end ? s.ends_with(w) : s.starts_with(w)) return w.size();
    return 0;
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool equals_nocase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char c = a[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != b[i]) return false;
    }
    return true;
}

// Reads digits with single underscores between them from s[i...]; appends the
// digits to out and returns false when there is no digit or an underscore is
// misplaced.
bool read_digitpart(std::string_view s, std::size_t& i, std::string& out) {
    if (i >= s.size() || !is_digit(s[i])) return false;
    out += s[i++];
    while (i < s.size()) {
        if (is_digit(s[i])) {
            out += s[i++];
        } else if (s[i] == '_' && i + 1 < s.size() && is_digit(s[i + 1])) {
            ++i;
        } else {
            break;
        }
    }
    return true;
}

}  // namespace

std::string shortest(double x) {
    if (std::isnan(x)) return "nan";
    if (std::isinf(x)) return x < 0 ? "-inf" : "inf";
    if (x == 0) return std::signbit(x) ? "-0.0" : "0.0";
    std::string out = std::signbit(x) ? "-" : "";
    Digits d = shortest_digits(std::fabs(x));
    const int n = static_cast<int>(d.digits.size());
    if (d.exp >= -4 && d.exp < 16) {
        if (d.exp >= 0) {
            if (n <= d.exp + 1) {
                out += d.digits;
                out.append(static_cast<std::size_t>(d.exp + 1 - n), '0');
                out += ".0";
            } else {
                out += d.digits.substr(0, static_cast<std::size_t>(d.exp + 1));
                out += '.';
                out += d.digits.substr(static_cast<std::size_t>(d.exp + 1));
            }
        } else {
            out += "0.";
            out.append(static_cast<std::size_t>(-d.exp - 1), '0');
            out += d.digits;
        }
        return out;
    }
    out += d.digits[0];
    if (n > 1) {
        out += '.';
        out += d.digits.substr(1);
    }
    out += 'e';
    out += d.exp < 0 ? '-' : '+';
    int e = std::abs(d.exp);
    if (e < 10) out += '0';
    out += std::to_string(e);
    return out;
}

std::string general(double x, int precision) {
    if (std::isnan(x)) return "nan";
    if (std::isinf(x)) return x < 0 ? "-inf" : "inf";
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::general, precision);
    return std::string(buf, r.ptr);
}

std::string fixed(double x, int decimals) {
    if (std::isnan(x)) return "nan";
    if (std::isinf(x)) return x < 0 ? "-inf" : "inf";
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, decimals);
    return std::string(buf, r.ptr);
}

double round_half_even(double x) { return std::nearbyint(x); }

std::int64_t round_half_even_int(double x) { return static_cast<std::int64_t>(std::nearbyint(x)); }

std::optional<double> parse_number(std::string_view text) {
    std::string_view s = text;
    while (std::size_t n = space_length(s, false)) s.remove_prefix(n);
    while (std::size_t n = space_length(s, true)) s.remove_suffix(n);
    if (s.empty()) return std::nullopt;

    std::size_t i = 0;
    bool negative = false;
    if (s[0] == '+' || s[0] == '-') {
        negative = s[0] == '-';
        ++i;
    }
    std::string_view word = s.substr(i);
    if (equals_nocase(word, "inf") || equals_nocase(word, "infinity"))
        return negative ? -HUGE_VAL : HUGE_VAL;
    if (equals_nocase(word, "nan")) return negative ? -std::nan("") : std::nan("");

    std::string plain = negative ? "-" : "";
    bool int_digits = read_digitpart(s, i, plain);
    bool frac_digits = false;
    if (i < s.size() && s[i] == '.') {
        plain += '.';
        ++i;
        frac_digits = read_digitpart(s, i, plain);
    }
    if (!int_digits && !frac_digits) return std::nullopt;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        plain += 'e';
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) plain += s[i++];
        if (!read_digitpart(s, i, plain)) return std::nullopt;
    }
    if (i != s.size()) return std::nullopt;
    // strtod in the C locale: overflow gives infinity and underflow zero (or a
    // subnormal), exactly the values a typed number should read as.
    return strtod_l(plain.c_str(), nullptr, c_locale());
}

double to_number(std::string_view text) {
    if (auto v = parse_number(text)) return *v;
    throw errors::MalformedDataError("'" + std::string(text) + "' is not a number");
}

std::string integer(std::int64_t i) { return std::to_string(i); }

}  // namespace text_forms
