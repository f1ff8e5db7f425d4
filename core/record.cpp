/*
 * Implements the ordered record as a vector of entries searched from the front, and the typed
 * access and comparison of its values. Key lookups share find(): at() turns its null result into
 * an exception, and set() uses it to choose between replacing and appending. The as_ methods
 * return the stored alternative or throw through wrong_kind(). Equality of records and of values
 * calls back and forth, so nested data is compared to its full depth.
 */
#include "record.h"

#include <algorithm>

#include "errors.h"

namespace record {

// Goes through set(), so a repeated key keeps its first place and takes the last value: a=1, b=2,
// a=3 gives a=3, b=2.
Record::Record(std::initializer_list<Entry> entries) {
    items_.reserve(entries.size());
    for (const auto& e : entries) set(e.key, e.value);
}

// The returned reference points into the vector, so a later insertion that makes it grow leaves
// the reference dangling.
Value& Record::set(std::string key, Value value) {
    if (Value* existing = find(key)) {
        *existing = std::move(value);
        return *existing;
    }
    return append(std::move(key), std::move(value));
}

// A key that already exists would be stored twice, and find() would go on returning the earlier
// entry.
Value& Record::append(std::string key, Value value) {
    return items_.emplace_back(Entry{std::move(key), std::move(value)}).value;
}

const Value* Record::find(std::string_view key) const {
    for (const auto& e : items_)
        if (e.key == key) return &e.value;
    return nullptr;
}

Value* Record::find(std::string_view key) {
    for (auto& e : items_)
        if (e.key == key) return &e.value;
    return nullptr;
}

const Value& Record::at(std::string_view key) const {
    if (const Value* v = find(key)) return *v;
    throw errors::MissingKeyError(key);
}

Value& Record::at(std::string_view key) {
    if (Value* v = find(key)) return *v;
    throw errors::MissingKeyError(key);
}

bool Record::erase(std::string_view key) {
    auto it = std::find_if(items_.begin(), items_.end(), [&](const Entry& e) { return e.key == key; });
    if (it == items_.end()) return false;
    // Later entries move down one place, so order is kept but their positions, and pointers to
    // them, no longer match.
    items_.erase(it);
    return true;
}

// The index is not checked; it must be below size().
Entry& Record::operator[](std::size_t i) { return items_[i]; }
const Entry& Record::operator[](std::size_t i) const { return items_[i]; }

std::vector<std::string> Record::keys() const {
    std::vector<std::string> out;
    out.reserve(items_.size());
    for (const auto& e : items_) out.push_back(e.key);
    return out;
}

std::vector<Entry>::const_iterator Record::begin() const { return items_.begin(); }
std::vector<Entry>::const_iterator Record::end() const { return items_.end(); }
std::vector<Entry>::iterator Record::begin() { return items_.begin(); }
std::vector<Entry>::iterator Record::end() { return items_.end(); }

bool operator==(const Record& a, const Record& b) {
    if (a.items_.size() != b.items_.size()) return false;
    for (std::size_t i = 0; i < a.items_.size(); ++i)
        if (a.items_[i].key != b.items_[i].key || !(a.items_[i].value == b.items_[i].value)) return false;
    return true;
}

namespace {
// Marked noreturn so that the as_ methods may end with this call and no return statement.
[[noreturn]] void wrong_kind(const Value& v, const char* wanted) {
    throw errors::TypeError(std::string("expected ") + wanted + ", got " + v.kind_name());
}
}  // namespace

bool Value::as_bool() const {
    if (const bool* b = std::get_if<bool>(&v)) return *b;
    wrong_kind(*this, "bool");
}

// Doubles are not converted, even whole ones: 3.0 throws "expected int, got float".
std::int64_t Value::as_int() const {
    if (const auto* i = std::get_if<std::int64_t>(&v)) return *i;
    wrong_kind(*this, "int");
}

double Value::as_double() const {
    if (const auto* d = std::get_if<double>(&v)) return *d;
    // Integers beyond 2^53 in size may be rounded here.
    if (const auto* i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
    wrong_kind(*this, "float");
}

const std::string& Value::as_text() const {
    if (const auto* s = std::get_if<std::string>(&v)) return *s;
    wrong_kind(*this, "str");
}

const List& Value::as_list() const {
    if (const auto* l = std::get_if<List>(&v)) return *l;
    wrong_kind(*this, "list");
}

List& Value::as_list() {
    if (auto* l = std::get_if<List>(&v)) return *l;
    wrong_kind(*this, "list");
}

const Record& Value::as_record() const {
    if (const auto* r = std::get_if<Record>(&v)) return *r;
    wrong_kind(*this, "dict");
}

Record& Value::as_record() {
    if (auto* r = std::get_if<Record>(&v)) return *r;
    wrong_kind(*this, "dict");
}

const char* Value::kind_name() const {
    // Indexed by the variant's position, so the names must stay in the order of the alternatives
    // in Value::Storage.
    static constexpr const char* names[] = {"none", "bool", "int", "float", "str", "list", "dict"};
    return names[v.index()];
}

bool operator==(const Value& a, const Value& b) {
    // Numbers compare by value across integer and double, as in the data files;
    // booleans stay apart from numbers.
    if (a.is_number() && b.is_number()) {
        // Two integers are compared exactly. As doubles, 9007199254740993 and 9007199254740992
        // would come out equal.
        if (a.is_int() && b.is_int()) return a.as_int() == b.as_int();
        return a.as_double() == b.as_double();
    }
    // The variant compares the kind first, so true differs from 1; lists then compare element by
    // element through this operator.
    return a.v == b.v;
}

}  // namespace record
