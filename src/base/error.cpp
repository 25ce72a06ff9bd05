/*
 * Builds the IoError values and the texts for errno and library error codes. Errors made from an
 * errno keep that number, while those from make_error carry 0.
 */
#include "base/error.hpp"

#include <cerrno>
#include <cstring>

namespace base {

namespace {

ErrorKind kind_of(int errnum) {
    switch (errnum) {
    case ENOENT: return ErrorKind::NotFound;
    case EACCES:
    case EPERM: return ErrorKind::PermissionDenied;
    case EEXIST: return ErrorKind::AlreadyExists;
    case EINVAL: return ErrorKind::InvalidInput;
    default: return ErrorKind::Other;
    }
}

}  // namespace

std::string os_error_text(int errnum) {
    char buffer[256];
    // The GNU strerror_r returns the message, which may or may not live in buffer.
    const char* text = strerror_r(errnum, buffer, sizeof buffer);
    // The copy is made before `buffer` goes out of scope, as the text may point into it.
    return std::string(text) + " (os error " + std::to_string(errnum) + ")";
}

std::string error_code_text(const std::error_code& error) {
    if (error.category() == std::system_category() || error.category() == std::generic_category()) {
        return error.message() + " (os error " + std::to_string(error.value()) + ")";
    }
    return error.message();
}

IoError os_error(int errnum) {
    return IoError{kind_of(errnum), os_error_text(errnum), errnum};
}

// Call it straight after the failing call, since a later library call may overwrite errno.
IoError last_os_error() { return os_error(errno); }

IoError make_error(ErrorKind kind, std::string message) {
    return IoError{kind, std::move(message), 0};
}

}  // namespace base
