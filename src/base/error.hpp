#pragma once
// Error values of the file and process functions.

#include <expected>
#include <string>
#include <string_view>

namespace base {

enum class ErrorKind {
    NotFound,
    PermissionDenied,
    InvalidInput,
    AlreadyExists,
    InvalidData,
    Other,
};

// An I/O failure: a kind callers branch on and the text users see. Errors that come
// from the operating system carry its errno in `os_code` and read
// "<strerror text> (os error N)".
struct IoError {
    ErrorKind kind = ErrorKind::Other;
    std::string message;
    int os_code = 0;

    const std::string& text() const { return message; }
};

template <class T>
using IoResult = std::expected<T, IoError>;

// The error for an errno value, with the kind that errno maps to.
IoError os_error(int errnum);

// The error for the current errno.
IoError last_os_error();

IoError make_error(ErrorKind kind, std::string message);

// The system's message for errno as "<strerror text> (os error N)".
std::string os_error_text(int errnum);

}  // namespace base
