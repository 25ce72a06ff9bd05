#include "updater/jobs/loopback.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "base/error.hpp"
#include "base/loopback.hpp"
#include "base/text.hpp"

namespace updater::jobs {

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

std::string last_error_text() { return base::os_error_text(errno); }

// Waits until `fd` is ready for `events` or `timeout` has passed; true when ready (or
// when the peer hung up, which the next call then reports).
bool wait_ready(int fd, short events, milliseconds timeout) {
    const auto until = steady_clock::now() + timeout;
    while (true) {
        const auto left = std::chrono::ceil<milliseconds>(until - steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd entry{fd, events, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
        if (ready > 0) return true;
        if (ready == 0) return false;
        if (errno != EINTR) return false;
    }
}

}  // namespace

std::expected<LoopbackListener, std::string> LoopbackListener::open() {
    auto listener = base::listen_on_loopback(base::ListenerMode::Blocking);
    if (!listener) return std::unexpected(std::move(listener.error()));
    return LoopbackListener(std::move(listener->fd), listener->port);
}

std::expected<base::UniqueFd, std::string> LoopbackListener::accept() const {
    while (true) {
        const int connection = ::accept4(m_fd.get(), nullptr, nullptr, SOCK_CLOEXEC);
        if (connection >= 0) return base::UniqueFd(connection);
        if (errno != EINTR) return std::unexpected(last_error_text());
    }
}

std::optional<std::string> read_request_line(int fd, const ConnectionLimits& limits) {
    const auto deadline = steady_clock::now() + limits.line_deadline;
    std::string line;
    char buffer[max_request_line];
    while (true) {
        const auto left = std::chrono::ceil<milliseconds>(deadline - steady_clock::now());
        if (left.count() <= 0 || !wait_ready(fd, POLLIN, std::min(left, limits.read_timeout))) return std::nullopt;
        // Never more than one byte past the longest line, so a line without its LF at
        // the limit is seen to be too long.
        const std::size_t room = std::min(sizeof buffer, max_request_line + 1 - line.size());
        const ssize_t got = ::recv(fd, buffer, room, MSG_DONTWAIT);
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            return std::nullopt;
        }
        if (got == 0) return std::nullopt;
        const std::string_view chunk(buffer, static_cast<std::size_t>(got));
        const auto end = chunk.find('\n');
        line.append(chunk.substr(0, end == std::string_view::npos ? chunk.size() : end + 1));
        if (end != std::string_view::npos) break;
        if (line.size() > max_request_line) return std::nullopt;
    }
    if (line.size() > max_request_line || !base::is_valid_utf8(line)) return std::nullopt;
    return line;
}

bool write_all(int fd, std::string_view bytes, milliseconds write_timeout) {
    while (!bytes.empty()) {
        if (!wait_ready(fd, POLLOUT, write_timeout)) return false;
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

void close_connection(base::UniqueFd fd) {
    ::shutdown(fd.get(), SHUT_WR);
    // Unread bytes at close make the system reset the connection; take what is already
    // here, a bounded amount, and never wait for more.
    char buffer[4096];
    for (int i = 0; i < 16; ++i) {
        if (::recv(fd.get(), buffer, sizeof buffer, MSG_DONTWAIT) <= 0) break;
    }
}

}  // namespace updater::jobs
