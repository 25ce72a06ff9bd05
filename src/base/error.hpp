#pragma once
// Error values of the file and process functions.

#include <expected>
#include <string>
#include <string_view>
#include <system_error>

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

// The text of a library's error code: "<message> (os error N)" when the code is the
// operating system's own (the system and generic categories, which Boost's codes also
// map to), the message alone for codes the system does not number, such as a
// library's end of file or protocol errors.
std::string error_code_text(const std::error_code& error);

}  // namespace base
