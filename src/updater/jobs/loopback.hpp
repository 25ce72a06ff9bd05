#pragma once
// The loopback TCP listener of the update-control service and the socket calls that
// serve one connection. Every descriptor is close-on-exec; writes never raise SIGPIPE.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/unique_fd.hpp"

namespace updater::jobs {

// A blocking listener on 127.0.0.1 whose port the system chose. Move-only.
class LoopbackListener final {
public:
    // Binds 127.0.0.1 at port 0 and listens with the system's default queue length.
    // Fails with the system's error text alone.
    [[nodiscard]] static std::expected<LoopbackListener, std::string> open();

    std::uint16_t port() const { return m_port; }

    // Waits for the next connection. Fails with the system's error text.
    [[nodiscard]] std::expected<base::UniqueFd, std::string> accept() const;

private:
    LoopbackListener(base::UniqueFd fd, std::uint16_t port) : m_fd(std::move(fd)), m_port(port) {}

    base::UniqueFd m_fd;
    std::uint16_t m_port = 0;
};

// How long one connection may take. The whole line must arrive within `line_deadline` of
// the start of the read, and no single wait for data may exceed `read_timeout`, so a
// peer that drips one byte at a time cannot hold the service longer than a silent one.
struct ConnectionLimits {
    std::chrono::milliseconds read_timeout{2000};
    std::chrono::milliseconds write_timeout{2000};
    std::chrono::milliseconds line_deadline{2000};
};

// The longest request line, its final LF included.
inline constexpr std::size_t max_request_line = 8192;

// Reads from `fd` up to and including the first LF, taking at most max_request_line + 1
// bytes in all. The line (LF included) when it arrived whole in time: not empty, at most
// max_request_line bytes, ending in LF and valid UTF-8. Nothing on a time-out, a
// connection error, an early end, a line too long, or bytes that are not UTF-8. Bytes
// after the LF are never looked at.
[[nodiscard]] std::optional<std::string> read_request_line(int fd, const ConnectionLimits& limits);

// Writes all of `bytes`, each wait for room limited by `write_timeout`. False when the
// peer is gone or too slow; the caller drops the reply then.
[[nodiscard]] bool write_all(int fd, std::string_view bytes, std::chrono::milliseconds write_timeout);

// Ends the connection: sends the end of the stream, discards what the peer sent beyond
// the request without waiting for more (so the close sends no reset that could destroy
// the reply in flight), and closes the descriptor.
void close_connection(base::UniqueFd fd);

}  // namespace updater::jobs
