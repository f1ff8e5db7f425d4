/*
 * Turns JSON text into a record::Value by letting the nlohmann parser call Builder for each token.
 * Open containers sit on one stack and their pending keys on a second; a finished value goes into
 * the container on top, or becomes the result when none is open. parse() then turns a failed run
 * into a malformed-data error, using the flag and position that Builder left behind.
 */
#include "json_read.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "errors.h"

namespace json_read {

namespace {

constexpr std::size_t MAX_DEPTH = 512;

// Builds values straight from parser events: no intermediate document, and a
// depth limit so a hostile file cannot exhaust the stack.
class Builder : public nlohmann::json_sax<nlohmann::ordered_json> {
public:
    using json = nlohmann::ordered_json;

    bool null() override { return put(record::Value()); }
    bool boolean(bool b) override { return put(record::Value(b)); }
    bool number_integer(json::number_integer_t i) override { return put(record::Value(static_cast<std::int64_t>(i))); }
    // Integers up to INT64_MAX stay integers. 9223372036854775808, one more, becomes a double and
    // may lose low digits from there on.
    bool number_unsigned(json::number_unsigned_t u) override {
        if (u <= static_cast<json::number_unsigned_t>(INT64_MAX)) return put(record::Value(static_cast<std::int64_t>(u)));
        return put(record::Value(static_cast<double>(u)));
    }
    bool number_float(json::number_float_t d, const json::string_t&) override { return put(record::Value(d)); }
    bool string(json::string_t& s) override { return put(record::Value(std::move(s))); }
    bool binary(json::binary_t&) override { return put(record::Value()); }

    bool start_object(std::size_t) override { return open(record::Value(record::Record{})); }
    // The key waits in the slot of the innermost open object until put() takes it, so a nested
    // object cannot overwrite its parent's key.
    bool key(json::string_t& k) override {
        keys_.back() = std::move(k);
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(record::Value(record::List{})); }
    bool end_array() override { return close(); }

    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) override {
        error_position_ = position;
        return false;
    }

    record::Value result;
    std::size_t error_position_ = 0;
    bool too_deep = false;

private:
    // A repeated key goes through set(), so {"a":1,"b":2,"a":3} gives a=3, then b=2.
    bool put(record::Value v) {
        if (stack_.empty()) {
            result = std::move(v);
            return true;
        }
        record::Value& top = stack_.back();
        if (top.is_list())
            top.as_list().push_back(std::move(v));
        else
            top.as_record().set(std::move(keys_.back()), std::move(v));
        return true;
    }
    bool open(record::Value container) {
        // Tested before the push, so 512 containers may be open and the 513th stops the parser.
        if (stack_.size() >= MAX_DEPTH) {
            too_deep = true;
            return false;
        }
        stack_.push_back(std::move(container));
        // Lists get a key slot too, though they leave it empty; this keeps both stacks the same
        // height.
        keys_.emplace_back();
        return true;
    }
    bool close() {
        // The container must leave the stack before put() runs, so that put() finds the parent on
        // top, or an empty stack for the outermost one.
        record::Value done = std::move(stack_.back());
        stack_.pop_back();
        keys_.pop_back();
        return put(std::move(done));
    }

    std::vector<record::Value> stack_;
    std::vector<std::string> keys_;
};

std::string where(std::string_view text, std::size_t position) {
    // nlohmann counts positions from 1 and may point one past the end.
    std::size_t upto = position == 0 ? 0 : std::min(position - 1, text.size());
    std::size_t line = 1, column = 1;
    for (std::size_t i = 0; i < upto; ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

}  // namespace

record::Value parse(std::string_view text) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        throw errors::MalformedDataError("Unexpected UTF-8 byte-order mark at the start of the JSON text");
    Builder builder;
    // The last two arguments make text after the value an error and refuse comments.
    bool ok = nlohmann::ordered_json::sax_parse(text.begin(), text.end(), &builder,
                                                nlohmann::detail::input_format_t::json, true, false);
    // Comes before the test of ok, because stopping for depth also makes sax_parse return false,
    // with no position recorded.
    if (builder.too_deep) throw errors::MalformedDataError("JSON text nested too deeply");
    if (!ok) throw errors::MalformedDataError("Not valid JSON (" + where(text, builder.error_position_) + ")");
    return std::move(builder.result);
}

}  // namespace json_read
