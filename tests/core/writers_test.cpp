/*
 * Checks the JSON and CSV writers and the JSON reader against exact text. Values are built in code
 * or parsed from text, and what is compared is mostly the written bytes, so key order, number
 * form, spacing and line ends all count.
 */
#include <gtest/gtest.h>

#include "errors.h"
#include "json_read.h"
#include "writers.h"

namespace {

using record::List;
using record::Record;
using record::Value;

// Holds null, both number kinds, a boolean, text, a nested record and a list, with an empty record
// and an empty list, which have a form of their own. The keys are not in alphabetical order, so
// sorting them would show.
Record sample() {
    Record dims{{"x_length", 2.3}, {"y_width", 0.6}};
    return Record{{"code", "HO"},   {"angle_deg", Value()},  {"scale", 1.0},
                  {"count", 1024},  {"motion_enabled", false}, {"dimensions_m", dims},
                  {"empty", Record{}}, {"list", List{1, 0.5, Value()}}, {"none_list", List{}}};
}

TEST(json_writer, pretty_form_matches_the_file_format) {
    // The double 1.0 keeps its point while the integer 1024 has none. Empty containers stay on one
    // line, and no newline follows the last brace.
    EXPECT_EQ(writers::json_pretty(sample()),
              "{\n"
              "  \"code\": \"HO\",\n"
              "  \"angle_deg\": null,\n"
              "  \"scale\": 1.0,\n"
              "  \"count\": 1024,\n"
              "  \"motion_enabled\": false,\n"
              "  \"dimensions_m\": {\n"
              "    \"x_length\": 2.3,\n"
              "    \"y_width\": 0.6\n"
              "  },\n"
              "  \"empty\": {},\n"
              "  \"list\": [\n"
              "    1,\n"
              "    0.5,\n"
              "    null\n"
              "  ],\n"
              "  \"none_list\": []\n"
              "}");
}

TEST(json_writer, compact_form_sorts_keys_at_every_level) {
    // Both levels are given out of order, "b" before "a" and "z" before "y". Only keys are sorted;
    // the list keeps its order.
    Record r{{"b", 1}, {"a", Record{{"z", true}, {"y", List{1.5, "x"}}}}};
    EXPECT_EQ(writers::json_compact_sorted(r), "{\"a\": {\"y\": [1.5, \"x\"], \"z\": true}, \"b\": 1}");
}

TEST(json_writer, escapes_everything_outside_printable_ascii) {
    // U+1F600 lies beyond 16 bits and becomes a surrogate pair: less 0x10000 it is 0xF600, whose
    // upper ten bits give d83d and lower ten de00. A byte that is not valid UTF-8 becomes the
    // replacement character fffd.
    const struct {
        const char* text;
        const char* json;
    } cases[] = {
        {"plain", "\"plain\""},
        {"q\"b\\", "\"q\\\"b\\\\\""},
        {"\n\r\t\b\f", "\"\\n\\r\\t\\b\\f\""},
        {"\x01\x1f\x7f", "\"\\u0001\\u001f\\u007f\""},
        {"5\u00b0 \u2264", "\"5\\u00b0 \\u2264\""},
        {"\U0001F600", "\"\\ud83d\\ude00\""},
        {"bad \xff byte", "\"bad \\ufffd byte\""},
    };
    for (const auto& c : cases) EXPECT_EQ(writers::json_string(c.text), c.json) << c.json;
}

TEST(json_reader, keeps_order_and_integer_kind) {
    // 18446744073709551615 is 2^64 - 1, too large for the integer kind, so it is kept as a double.
    // The nearest one is 2^64, written below as 1.8446744073709552e+19.
    Value v = json_read::parse(R"({"z": 1, "a": 1.0, "m": [true, null, "t"], "big": 18446744073709551615})");
    const Record& r = v.as_record();
    EXPECT_EQ(r.keys(), (std::vector<std::string>{"z", "a", "m", "big"}));
    EXPECT_TRUE(r.at("z").is_int());
    EXPECT_TRUE(r.at("a").is_double());
    EXPECT_TRUE(r.at("big").is_double());
    EXPECT_EQ(writers::json_pretty(v), "{\n  \"z\": 1,\n  \"a\": 1.0,\n  \"m\": [\n    true,\n    null,\n    \"t\"\n  ],\n"
                                       "  \"big\": 1.8446744073709552e+19\n}");
}

TEST(json_reader, rejects_what_is_no_json) {
    // Nesting this deep must end in the ordinary error; a reader that recursed without limit would
    // run out of stack.
    const std::string deep(100000, '[');
    for (const std::string& text : {std::string("{"), std::string("\xEF\xBB\xBF{}"), std::string(""),
                                    std::string("{\"a\": 1,}"), std::string("[1] 2"), deep}) {
        EXPECT_THROW(json_read::parse(text), errors::MalformedDataError) << text.substr(0, 10);
    }
}

TEST(csv_writer, quotes_only_where_needed_and_ends_lines_with_crlf) {
    // A comma, a quote or a newline calls for quotes, while a space or an empty cell does not.
    // Quotes inside are doubled, and the newline inside a cell stays a bare LF although the row
    // ends in CRLF.
    EXPECT_EQ(writers::csv_line({"a", "b c", "", "x,y", "say \"hi\"", "two\nlines"}),
              "a,b c,,\"x,y\",\"say \"\"hi\"\"\",\"two\nlines\"\r\n");
}

TEST(csv_writer, cell_texts) {
    EXPECT_EQ(writers::csv_text(Value()), "");
    EXPECT_EQ(writers::csv_text(true), "True");
    EXPECT_EQ(writers::csv_text(false), "False");
    EXPECT_EQ(writers::csv_text(1024), "1024");
    EXPECT_EQ(writers::csv_text(1e-05), "1e-05");
    // A record in a cell is written in braces with single-quoted keys, not as JSON, and its
    // numbers keep every digit needed to read them back.
    EXPECT_EQ(writers::csv_text(Record{{"x_length", 2.0}, {"y_width", 0.6000000000000001}}),
              "{'x_length': 2.0, 'y_width': 0.6000000000000001}");
}

}  // namespace
