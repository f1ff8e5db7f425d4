#pragma once
// Reading JSON text into records: object key order is kept, integers stay
// integers, and text that is no JSON is a malformed-data error.

#include <string_view>

#include "record.h"

namespace json_read {

// Parses `text`; errors::MalformedDataError with the parser's position on failure.
record::Value parse(std::string_view text);

}  // namespace json_read
