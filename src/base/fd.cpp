#include "base/fd.hpp"

#include <unistd.h>

namespace base {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
}

void UniqueFd::reset(int fd) {
    // close() is not retried on EINTR: the descriptor is gone either way on Linux and macOS.
    if (m_fd >= 0) ::close(m_fd);
    m_fd = fd;
}

}  // namespace base
