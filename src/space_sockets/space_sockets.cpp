#include "space_sockets/space_sockets.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "base/error.hpp"
#include "base/loopback.hpp"
#include "base/thread.hpp"

namespace space_sockets {

namespace {

// The accept thread's pause: how soon a stop is noticed without any wake-up.
constexpr int pause_ms = 20;
constexpr int send_timeout_seconds = 30;

std::atomic<std::uint64_t> NEXT{1};

std::mutex hub_mutex;
Hub& hub() {
    // Never destroyed: accept threads and lanes may still use it while the process exits.
    static Hub* instance = new Hub();
    return *instance;
}

std::size_t count_of_owner(const std::string& owner) {
    std::size_t count = 0;
    for (const auto& [id, server] : hub().servers) count += server.owner == owner ? 1 : 0;
    return count;
}

std::size_t count_of_server(const std::string& server_id) {
    std::size_t count = 0;
    for (const auto& [id, socket] : hub().sockets) count += socket->server_id == server_id ? 1 : 0;
    return count;
}

// What the accept loop does after an accept that gave no connection.
enum class AcceptFailure { Retry, End };

struct Accepted {
    base::UniqueFd fd;
    sockaddr_storage peer{};
};

// Accepts one connection from the non-blocking listener.
std::expected<Accepted, AcceptFailure> accept_one(int listener) {
    Accepted accepted;
    socklen_t length = sizeof accepted.peer;
    const int fd = ::accept4(listener, reinterpret_cast<sockaddr*>(&accepted.peer), &length, SOCK_CLOEXEC);
    if (fd >= 0) {
        accepted.fd.reset(fd);
        return accepted;
    }
    switch (errno) {
    case EAGAIN:
#if EAGAIN != EWOULDBLOCK
    case EWOULDBLOCK:
#endif
        return std::unexpected(AcceptFailure::Retry);
    // A peer that gave up before it was accepted, or a signal, is no fault of the gateway.
    case EINTR:
    case ECONNABORTED:
    case EPROTO:
        return std::unexpected(AcceptFailure::Retry);
    // Out of descriptors or memory for now: the gateway waits for some to be freed
    // rather than ending for good.
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
        std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
        return std::unexpected(AcceptFailure::Retry);
    default:
        return std::unexpected(AcceptFailure::End);
    }
}

// Registers an accepted connection, or closes it (by dropping it) when the gateway has
// stopped or the table is full.
std::optional<std::string> register_connection(base::UniqueFd fd, const std::string& owner,
                                               const std::string& server_id, const std::atomic<bool>& stop) {
    // The id is used up even when the connection is refused below.
    std::string id = next_id();
    std::lock_guard lock(hub_mutex);
    if (stop.load() || hub().sockets.size() >= max_connections ||
        count_of_server(server_id) >= max_connections_per_gateway) {
        return std::nullopt;
    }
    hub().sockets.emplace(id, std::make_shared<Socket>(owner, server_id, std::move(fd)));
    return id;
}

void accept_loop(base::UniqueFd listener, std::string server_id, std::string owner,
                 std::shared_ptr<std::atomic<bool>> stop, ConnectionCallback callback) {
    while (!stop->load()) {
        // Waiting in poll rather than sleeping lets a connection be taken as soon as it
        // arrives, while a stop is still seen within one pause.
        pollfd ready{listener.get(), POLLIN, 0};
        const int polled = ::poll(&ready, 1, pause_ms);
        if (polled < 0 && errno != EINTR) break;
        if (polled <= 0) continue;
        auto accepted = accept_one(listener.get());
        if (!accepted) {
            if (accepted.error() == AcceptFailure::End) break;
            continue;
        }
        if (!is_loopback_peer(accepted->peer)) continue;
        base::UniqueFd fd = std::move(accepted->fd);
        // The listener is non-blocking and some systems hand that on to what it accepts.
        const int flags = ::fcntl(fd.get(), F_GETFL);
        if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) continue;
        const int on = 1;
        (void)::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        const timeval send_timeout{send_timeout_seconds, 0};
        (void)::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &send_timeout, sizeof send_timeout);
        auto socket_id = register_connection(std::move(fd), owner, server_id, *stop);
        if (!socket_id) continue;
        // Registered before the window hears of it, so that it may read at once.
        if (!callback(Connection{server_id, *socket_id})) close(owner, *socket_id);
    }
    // Does nothing when the gateway was stopped already; the listener closes on return.
    space_sockets::stop(owner, server_id);
}

}  // namespace

Json Connection::to_json() const {
    Json value = Json::object();
    value["serverId"] = server_id;
    value["socketId"] = socket_id;
    return value;
}

Json GatewayInfo::to_json() const {
    Json value = Json::object();
    value["serverId"] = server_id;
    value["port"] = port;
    return value;
}

Socket::Socket(std::string owner_label, std::string server, base::UniqueFd connection)
    : owner(std::move(owner_label)),
      server_id(std::move(server)),
      fd(std::move(connection)),
      reader(std::make_shared<Lane>(IoPool::shared())),
      writer(std::make_shared<Lane>(IoPool::shared())) {}

void Socket::shut_down() const { (void)::shutdown(fd.get(), SHUT_RDWR); }

std::string next_id() { return "space-" + std::to_string(NEXT.fetch_add(1)); }

bool is_loopback_peer(const sockaddr_storage& address) {
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        return (ntohl(v4.sin_addr.s_addr) >> 24) == 127;
    }
    if (address.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        return IN6_IS_ADDR_LOOPBACK(&v6.sin6_addr);
    }
    return false;
}

std::expected<GatewayInfo, std::string> start(const std::string& owner, ConnectionCallback callback) {
    std::unique_lock lock(hub_mutex);
    if (hub().servers.size() >= max_gateways || count_of_owner(owner) >= max_gateways_per_window) {
        return std::unexpected(std::string(too_many_gateways));
    }
    auto listener = base::listen_on_loopback(base::ListenerMode::NonBlocking);
    if (!listener) return std::unexpected(std::move(listener.error()));
    std::string id = next_id();
    Server server{owner};
    auto stop_flag = server.stop;
    hub().servers.emplace(id, std::move(server));
    lock.unlock();
    // The listener moves into a shared holder: a std::function must be copyable.
    auto listener_fd = std::make_shared<base::UniqueFd>(std::move(listener->fd));
    auto started = base::try_start_detached(
        "", [listener_fd, id, owner, stop_flag = std::move(stop_flag), callback = std::move(callback)]() mutable {
            accept_loop(std::move(*listener_fd), id, owner, std::move(stop_flag), std::move(callback));
        });
    if (!started) {
        // The thread never ran, so the listener went with its arguments; the gateway is
        // taken back before anyone heard of it.
        stop(owner, id);
        return std::unexpected(std::move(started.error()));
    }
    return GatewayInfo{std::move(id), listener->port};
}

std::expected<std::shared_ptr<Socket>, std::string> socket(const std::string& owner, const std::string& id) {
    std::lock_guard lock(hub_mutex);
    auto it = hub().sockets.find(id);
    if (it == hub().sockets.end() || it->second->owner != owner) return std::unexpected(std::string(unavailable));
    return it->second;
}

void stop(const std::string& owner, const std::string& id) {
    std::lock_guard lock(hub_mutex);
    auto& servers = hub().servers;
    auto it = servers.find(id);
    if (it == servers.end() || it->second.owner != owner) return;
    it->second.stop->store(true);
    servers.erase(it);
    std::erase_if(hub().sockets, [&](const auto& entry) {
        if (entry.second->server_id != id) return false;
        entry.second->shut_down();
        return true;
    });
}

void close(const std::string& owner, const std::string& id) {
    std::lock_guard lock(hub_mutex);
    auto& sockets = hub().sockets;
    auto it = sockets.find(id);
    if (it == sockets.end() || it->second->owner != owner) return;
    it->second->shut_down();
    sockets.erase(it);
}

void close_window(const std::string& label) {
    std::vector<std::string> ids;
    {
        std::lock_guard lock(hub_mutex);
        for (const auto& [id, server] : hub().servers) {
            if (server.owner == label) ids.push_back(id);
        }
    }
    for (const auto& id : ids) stop(label, id);
}

namespace {

// Whether a receive or a send may wait for its peer. One that may not is given
// MSG_DONTWAIT and comes back with nothing where it would have waited; for one that may,
// the system's "would block" is an error like any other (for a send, its time-out).
enum class Waiting { Allowed, Not };

std::optional<Received> receive_with(const Socket& socket, Waiting waiting) {
    // Received on the stack, left unfilled: only what arrives is copied out, so a read
    // of a few bytes costs a few bytes and not a cleared 32 KiB buffer.
    std::array<std::uint8_t, max_chunk> buffer;
    const int flags = waiting == Waiting::Not ? MSG_DONTWAIT : 0;
    for (;;) {
        const ssize_t n = ::recv(socket.fd.get(), buffer.data(), buffer.size(), flags);
        if (n > 0) return std::vector<std::uint8_t>(buffer.data(), buffer.data() + n);
        if (n == 0) return Received(std::nullopt);
        if (waiting == Waiting::Not && (errno == EAGAIN || errno == EWOULDBLOCK)) return std::nullopt;
        if (errno != EINTR) return std::unexpected(base::os_error_text(errno));
    }
}

// Sends until every byte is sent (true) or, when it may not wait, until a send would have
// to (false).
std::expected<bool, std::string> send_with(const Socket& socket, std::span<const std::uint8_t> bytes, std::size_t& sent,
                                           Waiting waiting) {
    const int flags = MSG_NOSIGNAL | (waiting == Waiting::Not ? MSG_DONTWAIT : 0);
    while (sent < bytes.size()) {
        const ssize_t n = ::send(socket.fd.get(), bytes.data() + sent, bytes.size() - sent, flags);
        if (n >= 0) {
            sent += static_cast<std::size_t>(n);
        } else if (waiting == Waiting::Not && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return false;
        } else if (errno != EINTR) {
            return std::unexpected(base::os_error_text(errno));
        }
    }
    return true;
}

}  // namespace

Received receive(const Socket& socket) { return *receive_with(socket, Waiting::Allowed); }

std::optional<Received> receive_now(const Socket& socket) { return receive_with(socket, Waiting::Not); }

std::expected<void, std::string> send_all(const Socket& socket, std::span<const std::uint8_t> bytes,
                                          std::size_t& sent) {
    auto done = send_with(socket, bytes, sent, Waiting::Allowed);
    if (!done) return std::unexpected(std::move(done.error()));
    return {};
}

std::expected<bool, std::string> send_now(const Socket& socket, std::span<const std::uint8_t> bytes,
                                          std::size_t& sent) {
    return send_with(socket, bytes, sent, Waiting::Not);
}

std::size_t gateway_count() {
    std::lock_guard lock(hub_mutex);
    return hub().servers.size();
}

std::size_t connection_count() {
    std::lock_guard lock(hub_mutex);
    return hub().sockets.size();
}

}  // namespace space_sockets
