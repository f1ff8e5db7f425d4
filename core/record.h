#pragma once
// String-keyed records that keep their insertion order, and the values they
// hold: none, boolean, integer, double, text, list and nested record. Result
// records, captured conditions, chart requests and the exports are all built
// from these, so that one JSON and one CSV writer serve them all.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace record {

struct Value;
struct Entry;

// Ordered string-keyed record. Lookups are linear: records are small (tens of
// keys) and keeping the order matters more than hashing.
class Record {
public:
    Record() = default;
    Record(std::initializer_list<Entry> entries);
    // Copy, move and destruction are defined below Entry, where it is complete.
    Record(const Record&);
    Record(Record&&) noexcept;
    Record& operator=(const Record&);
    Record& operator=(Record&&) noexcept;
    ~Record();

    // Inserts at the end, or replaces the value in place when the key exists.
    Value& set(std::string key, Value value);
    // Appends without looking for an existing key; the caller knows it is new.
    Value& append(std::string key, Value value);
    // The value of `key`; throws errors::MissingKeyError when absent.
    const Value& at(std::string_view key) const;
    Value& at(std::string_view key);
    const Value* find(std::string_view key) const;
    Value* find(std::string_view key);
    bool contains(std::string_view key) const { return find(key) != nullptr; }
    bool erase(std::string_view key);

    // Positional access, for callers that fill a record of known layout.
    Entry& operator[](std::size_t i);
    const Entry& operator[](std::size_t i) const;

    std::size_t size() const;
    bool empty() const;
    void reserve(std::size_t n);
    std::vector<std::string> keys() const;

    std::vector<Entry>::const_iterator begin() const;
    std::vector<Entry>::const_iterator end() const;
    std::vector<Entry>::iterator begin();
    std::vector<Entry>::iterator end();

    friend bool operator==(const Record& a, const Record& b);

private:
    std::vector<Entry> items_;
};

using List = std::vector<Value>;

struct None {
    friend bool operator==(None, None) { return true; }
};
inline constexpr None none{};

// One value of a record. Integers and doubles are distinct kinds (an integer
// writes without a point), but compare equal by numeric value, as numbers do
// in the data files.
struct Value {
    using Storage = std::variant<None, bool, std::int64_t, double, std::string, List, Record>;

    Value() = default;
    Value(None) {}
    Value(std::nullptr_t) {}
    Value(bool b) : v(b) {}
    Value(int i) : v(static_cast<std::int64_t>(i)) {}
    Value(long i) : v(static_cast<std::int64_t>(i)) {}
    Value(long long i) : v(static_cast<std::int64_t>(i)) {}
    Value(unsigned i) : v(static_cast<std::int64_t>(i)) {}
    Value(unsigned long i) : v(static_cast<std::int64_t>(i)) {}
    Value(unsigned long long i) : v(static_cast<std::int64_t>(i)) {}
    Value(double d) : v(d) {}
    Value(const char* s) : v(std::string(s)) {}
    Value(std::string s) : v(std::move(s)) {}
    Value(std::string_view s) : v(std::string(s)) {}
    Value(List l) : v(std::move(l)) {}
    Value(Record r) : v(std::move(r)) {}
    template <class T>
    Value(const std::optional<T>& o) : Value(o ? Value(*o) : Value()) {}

    bool is_none() const { return std::holds_alternative<None>(v); }
    bool is_bool() const { return std::holds_alternative<bool>(v); }
    bool is_int() const { return std::holds_alternative<std::int64_t>(v); }
    bool is_double() const { return std::holds_alternative<double>(v); }
    bool is_number() const { return is_int() || is_double(); }
    bool is_text() const { return std::holds_alternative<std::string>(v); }
    bool is_list() const { return std::holds_alternative<List>(v); }
    bool is_record() const { return std::holds_alternative<Record>(v); }

    // Typed access; a value of another kind throws errors::TypeError.
    bool as_bool() const;
    std::int64_t as_int() const;
    double as_double() const;  // an integer converts
    const std::string& as_text() const;
    const List& as_list() const;
    List& as_list();
    const Record& as_record() const;
    Record& as_record();

    // The kind's name for messages: "none", "bool", "int", "float", "str", "list", "dict".
    const char* kind_name() const;

    friend bool operator==(const Value& a, const Value& b);

    Storage v;
};

struct Entry {
    std::string key;
    Value value;
};

inline Record::Record(const Record&) = default;
inline Record::Record(Record&&) noexcept = default;
inline Record& Record::operator=(const Record&) = default;
inline Record& Record::operator=(Record&&) noexcept = default;
inline Record::~Record() = default;
inline std::size_t Record::size() const { return items_.size(); }
inline bool Record::empty() const { return items_.empty(); }
inline void Record::reserve(std::size_t n) { items_.reserve(n); }

}  // namespace record
