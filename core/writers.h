#pragma once
// Writers for the program's file formats: JSON (indented for files, compact
// with sorted keys for cache keys) and CSV (UTF-8 with byte-order mark,
// minimal quoting, CR LF line ends).

#include <string>
#include <string_view>
#include <vector>

#include "record.h"

namespace writers {

inline constexpr std::string_view UTF8_BOM = "\xEF\xBB\xBF";

// JSON with an indent of two spaces, "," at line ends, ": " after keys, keys in
// record order, every character outside printable ASCII as a lower-case \u
// escape (surrogate pairs beyond U+FFFF), none as null, and no line end after
// the last bracket. Doubles use text_forms::shortest; inf and nan are written
// as Infinity and NaN.
std::string json_pretty(const record::Value& value);

// The same values on one line with sorted keys, items separated by ", " and
// keys by ": ". Used as a cache key, so equal values give equal text.
std::string json_compact_sorted(const record::Value& value);

// A JSON string literal with the escapes above.
std::string json_string(std::string_view text);

// One CSV cell's text: texts as they are, none empty, booleans True/False,
// integers in decimal, doubles in shortest form, and a nested record as
// {'key': value, ...}. Lists are written like records' values in brackets.
std::string csv_text(const record::Value& value);

// A CSV line: cells quoted only when they hold a comma, a double quote, CR or
// LF (inner quotes doubled), joined by commas, ended by CR LF.
std::string csv_line(const std::vector<std::string>& cells);

}  // namespace writers
