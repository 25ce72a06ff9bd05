#pragma once
// A TCP listener on 127.0.0.1 at a port the system chooses, as the host's loopback
// services open it: close-on-exec, and non-blocking when the accept loop polls.

#include <cstdint>
#include <expected>
#include <string>

#include "base/unique_fd.hpp"

namespace base {

enum class ListenerMode { Blocking, NonBlocking };

struct LoopbackListenerSocket {
    UniqueFd fd;
    std::uint16_t port = 0;
};

// Binds and listens; the error is the system's text ("<message> (os error N)").
[[nodiscard]] std::expected<LoopbackListenerSocket, std::string> listen_on_loopback(ListenerMode mode);

}  // namespace base
