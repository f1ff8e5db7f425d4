#pragma once
// The kinds of failure the program reports. Every failure that reaches a user
// (status line, dialog, standard error) is one of these, so that a report can
// name its kind next to its message.

#include <stdexcept>
#include <string>
#include <string_view>

namespace errors {

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    // A stable name for reports ("InvalidValueError", ...).
    virtual const char* kind() const noexcept = 0;
};

#define GUSTFOLD_ERROR_KIND(Name)                                   \
    class Name : public Error {                                     \
    public:                                                         \
        using Error::Error;                                         \
        const char* kind() const noexcept override { return #Name; } \
    };

// A value outside what the program accepts; the message is for the user.
GUSTFOLD_ERROR_KIND(InvalidValueError)
// A file or folder that cannot be read or written.
GUSTFOLD_ERROR_KIND(FileSystemError)
// Text that is no JSON, no number or no image.
GUSTFOLD_ERROR_KIND(MalformedDataError)
// A value of the wrong type where data has a fixed shape.
GUSTFOLD_ERROR_KIND(TypeError)
// Something looked up by name that is not there (a widget, a photo, a process).
GUSTFOLD_ERROR_KIND(NotFoundError)
// A stream that ended before a whole item was read.
GUSTFOLD_ERROR_KIND(EndOfFileError)
// A failure reported by the window toolkit.
GUSTFOLD_ERROR_KIND(ToolkitError)

#undef GUSTFOLD_ERROR_KIND

// A key that a record or data file lacks; the message is the key in single quotes.
class MissingKeyError : public Error {
public:
    explicit MissingKeyError(std::string_view key) : Error(quoted(key)), key_(key) {}
    const char* kind() const noexcept override { return "MissingKeyError"; }
    const std::string& key() const noexcept { return key_; }

private:
    static std::string quoted(std::string_view key) {
        std::string q;
        q.reserve(key.size() + 2);
        q.push_back('\'');
        q.append(key);
        q.push_back('\'');
        return q;
    }
    std::string key_;
};

// The projection index failed its consistency checks; it carries no message.
class ConsistencyCheckFailure : public Error {
public:
    ConsistencyCheckFailure() : Error("") {}
    const char* kind() const noexcept override { return "ConsistencyCheckFailure"; }
};

}  // namespace errors
