#include "process/port.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "base/unique_fd.hpp"

namespace process {

base::IoResult<void> try_bind_port(std::uint16_t port) {
#ifdef SOCK_CLOEXEC
    base::UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!listener.valid()) return std::unexpected(base::last_os_error());
#else
    base::UniqueFd listener(::socket(AF_INET, SOCK_STREAM, 0));
    if (!listener.valid()) return std::unexpected(base::last_os_error());
    ::fcntl(listener.get(), F_SETFD, FD_CLOEXEC);
#endif
    const int on = 1;
    if (::setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
        return std::unexpected(base::last_os_error());
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return std::unexpected(base::last_os_error());
    }
    if (::listen(listener.get(), 128) != 0) return std::unexpected(base::last_os_error());
    return {};
}

bool is_port_in_use(std::uint16_t port) { return !try_bind_port(port).has_value(); }

}  // namespace process
