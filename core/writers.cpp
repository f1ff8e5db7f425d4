/*
 * Turns a record::Value tree into text, as JSON or as the contents of CSV cells. Both JSON entry
 * points start with an empty string and hand it to write_json, which recurses through lists and
 * records and appends to that one buffer, sending strings through json_string and numbers through
 * text_forms. The CSV side builds new strings instead: csv_text writes the outer value and passes
 * what a container holds to nested_text, which returns to csv_text for anything but texts and
 * none. csv_text adds no CSV quoting, so its result has to go through csv_line before it stands in
 * a line.
 */
#include "writers.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "text_forms.h"

namespace writers {

namespace {

// The code must fit in four hex digits: six characters and the terminator then fill seven of the
// eight bytes. json_string splits larger code points first.
void append_u_escape(std::string& out, unsigned code) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\u%04x", code);
    out += buf;
}

// Decodes one UTF-8 sequence at s[i]; an invalid byte reads as U+FFFD.
unsigned next_code_point(std::string_view s, std::size_t& i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    int len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
    // A stray continuation byte or a sequence cut off by the end of the text consumes one byte
    // only, so the caller's loop still advances and the next byte is judged afresh. The lone bytes
    // E2 82 thus give U+FFFD twice.
    if (len == 0 || i + static_cast<std::size_t>(len) > s.size()) {
        ++i;
        return 0xFFFD;
    }
    // The mask drops the length bits of the lead byte, and each continuation byte then adds six
    // bits. C3 A9 gives 3, then 3 << 6 | 0x29 = 0xE9.
    unsigned cp = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    for (int k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
        if ((b & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    i += static_cast<std::size_t>(len);
    return cp;
}

// Non-finite values are caught here because text_forms::shortest would spell them nan and inf.
std::string json_number(double d) {
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d < 0 ? "-Infinity" : "Infinity";
    return text_forms::shortest(d);
}

// The level is the depth of the value itself: its items are indented at level + 1 and its closing
// bracket at level. The opening bracket gets no indent, since it follows a key or a line break the
// caller has already written.
void write_json(std::string& out, const record::Value& value, int level, bool pretty, bool sorted) {
    using record::List;
    using record::Record;
    const auto newline = [&](int lvl) {
        out += '\n';
        out.append(static_cast<std::size_t>(2 * lvl), ' ');
    };
    if (value.is_none()) {
        out += "null";
    } else if (value.is_bool()) {
        out += value.as_bool() ? "true" : "false";
    } else if (value.is_int()) {
        out += text_forms::integer(value.as_int());
    } else if (value.is_double()) {
        out += json_number(value.as_double());
    } else if (value.is_text()) {
        out += json_string(value.as_text());
    } else if (value.is_list()) {
        const List& l = value.as_list();
        // Returning early keeps an empty list as [] in pretty form too, without a line break
        // between the brackets.
        if (l.empty()) {
            out += "[]";
            return;
        }
        out += '[';
        for (std::size_t i = 0; i < l.size(); ++i) {
            if (i) out += pretty ? "," : ", ";
            if (pretty) newline(level + 1);
            write_json(out, l[i], level + 1, pretty, sorted);
        }
        if (pretty) newline(level);
        out += ']';
    } else {
        const Record& r = value.as_record();
        if (r.empty()) {
            out += "{}";
            return;
        }
        // Sorting pointers leaves the record in its own order and copies no values. They stay
        // valid because the record is not changed while it is written.
        std::vector<const record::Entry*> entries;
        entries.reserve(r.size());
        for (const auto& e : r) entries.push_back(&e);
        if (sorted)
            std::stable_sort(entries.begin(), entries.end(),
                             [](const record::Entry* a, const record::Entry* b) { return a->key < b->key; });
        out += '{';
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (i) out += pretty ? "," : ", ";
            if (pretty) newline(level + 1);
            out += json_string(entries[i]->key);
            out += ": ";
            write_json(out, entries[i]->value, level + 1, pretty, sorted);
        }
        if (pretty) newline(level);
        out += '}';
    }
}

// The quoted form of a text inside a nested CSV cell: single quotes unless the
// text holds a single quote and no double quote.
std::string quoted_text(const std::string& s) {
    // The text it's comes out as "it's". With both kinds of quote inside, single quotes are used,
    // and that is the only case in which the loop has to escape a quote.
    const char q = (s.find('\'') != std::string::npos && s.find('"') == std::string::npos) ? '"' : '\'';
    std::string out(1, q);
    for (char c : s) {
        if (c == '\\' || c == q) out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        if (c == '\r') {
            out += "\\r";
            continue;
        }
        if (c == '\t') {
            out += "\\t";
            continue;
        }
        out += c;
    }
    out += q;
    return out;
}

// Inside a container a text needs quotes and none needs a visible word, or the items could not be
// told apart: a list of none and a is [None, 'a'], while a none that fills the whole cell is
// empty.
std::string nested_text(const record::Value& v) {
    if (v.is_text()) return quoted_text(v.as_text());
    if (v.is_none()) return "None";
    return csv_text(v);
}

}  // namespace

std::string json_string(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7F) {
            if (c == '"' || c == '\\') out += '\\';
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        switch (c) {
            case '\n': out += "\\n"; ++i; continue;
            case '\r': out += "\\r"; ++i; continue;
            case '\t': out += "\\t"; ++i; continue;
            case '\b': out += "\\b"; ++i; continue;
            case '\f': out += "\\f"; ++i; continue;
            default: break;
        }
        unsigned cp = next_code_point(text, i);
        // For U+1F600 the remainder is 0xF600: its upper bits 0x3D give D83D and its lower ten
        // bits 0x200 give DE00.
        if (cp > 0xFFFF) {
            cp -= 0x10000;
            append_u_escape(out, 0xD800 + (cp >> 10));
            append_u_escape(out, 0xDC00 + (cp & 0x3FF));
        } else {
            append_u_escape(out, cp);
        }
    }
    out += '"';
    return out;
}

std::string json_pretty(const record::Value& value) {
    std::string out;
    write_json(out, value, 0, true, false);
    return out;
}

std::string json_compact_sorted(const record::Value& value) {
    std::string out;
    write_json(out, value, 0, false, true);
    return out;
}

std::string csv_text(const record::Value& value) {
    if (value.is_none()) return "";
    if (value.is_bool()) return value.as_bool() ? "True" : "False";
    if (value.is_int()) return text_forms::integer(value.as_int());
    if (value.is_double()) return text_forms::shortest(value.as_double());
    if (value.is_text()) return value.as_text();
    if (value.is_list()) {
        std::string out = "[";
        bool first = true;
        for (const auto& v : value.as_list()) {
            if (!first) out += ", ";
            first = false;
            out += nested_text(v);
        }
        return out + "]";
    }
    std::string out = "{";
    bool first = true;
    for (const auto& e : value.as_record()) {
        if (!first) out += ", ";
        first = false;
        out += quoted_text(e.key);
        out += ": ";
        out += nested_text(e.value);
    }
    return out + "}";
}

std::string csv_line(const std::vector<std::string>& cells) {
    std::string out;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (i) out += ',';
        const std::string& c = cells[i];
        // Quoting is decided per cell: a"b becomes "a""b", while a cell with only spaces or other
        // characters stays bare.
        if (c.find_first_of(",\"\r\n") == std::string::npos) {
            out += c;
            continue;
        }
        out += '"';
        for (char ch : c) {
            if (ch == '"') out += '"';
            out += ch;
        }
        out += '"';
    }
    out += "\r\n";
    return out;
}

}  // namespace writers
