#include "base/loopback.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>

#include "base/error.hpp"

namespace base {

std::expected<LoopbackListenerSocket, std::string> listen_on_loopback(ListenerMode mode) {
    // Setting close-on-exec in the socket call itself leaves no moment in which a fork and exec on
    // another thread could inherit the descriptor.
    const int flags = SOCK_STREAM | SOCK_CLOEXEC | (mode == ListenerMode::NonBlocking ? SOCK_NONBLOCK : 0);
    UniqueFd fd(::socket(AF_INET, flags, 0));
    if (!fd) return std::unexpected(os_error_text(errno));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd.get(), SOMAXCONN) != 0) {
        return std::unexpected(os_error_text(errno));
    }
    // Port 0 let the system choose, so the real port is known only after bind and is read back
    // here.
    socklen_t length = sizeof address;
    if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return std::unexpected(os_error_text(errno));
    }
    return LoopbackListenerSocket{std::move(fd), ntohs(address.sin_port)};
}

}  // namespace base
