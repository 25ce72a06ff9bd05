#pragma once
// Space-socket gateways: loopback TCP listeners that a window starts, whose accepted
// connections the window reads and writes chunk by chunk. Everything belongs to the label
// of the window that started the gateway; only that label reaches it, and all of it ends
// when that window is destroyed. Nothing is saved.
//
// Threads: start, stop, close and close_window are called on the main thread by the
// commands and the window-event handler, and are safe from any thread. Each gateway has
// one accept thread. Reads and writes that would wait run in the socket's lanes on
// IoPool::shared(); one that need not wait runs on the command's own thread while it
// holds its lane.
// Lock order: the hub lock is taken alone; it is never held while a read or write runs
// or a lane is waited for.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <sys/socket.h>

#include "base/json.hpp"
#include "base/unique_fd.hpp"
#include "space_sockets/io_pool.hpp"

namespace space_sockets {

using base::Json;

inline constexpr std::size_t max_gateways = 64;
inline constexpr std::size_t max_gateways_per_window = 8;
inline constexpr std::size_t max_connections = 512;
inline constexpr std::size_t max_connections_per_gateway = 64;
inline constexpr std::size_t max_chunk = 32768;

inline constexpr const char* event_name = "kelo:space-socket";
inline constexpr const char* too_many_gateways = "Too many Space gateways";
inline constexpr const char* unavailable = "Space socket unavailable";
inline constexpr const char* chunk_too_large = "Space socket chunk too large";

// The payload of "kelo:space-socket".
struct Connection {
    std::string server_id;
    std::string socket_id;
    Json to_json() const;
};

// The reply of space_socket_start.
struct GatewayInfo {
    std::string server_id;
    std::uint16_t port = 0;
    Json to_json() const;
};

struct Server {
    std::string owner;
    // Shared with the accept thread; set under the hub lock.
    std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
};

// One accepted connection. A single descriptor serves reads, writes and the shutdown:
// reads and writes on one socket may run at once, and the descriptor is closed only when
// the last reference goes, so none of them ever sees it closed under it.
struct Socket {
    Socket(std::string owner, std::string server_id, base::UniqueFd fd);

    const std::string owner;
    const std::string server_id;
    const base::UniqueFd fd;
    const std::shared_ptr<Lane> reader;  // reads take turns here
    const std::shared_ptr<Lane> writer;  // writes take turns here

    // Ends the connection in both directions: a waiting read returns end of stream and a
    // waiting write fails. A failure is ignored.
    void shut_down() const;
};

struct Hub {
    std::map<std::string, Server> servers;
    std::map<std::string, std::shared_ptr<Socket>> sockets;
};

// The next id, "space-<n>", from the one process-wide counter that starts at 1.
std::string next_id();

// Called by a gateway's accept thread for every registered connection; returns whether
// the window was told. A connection it was not announced for is closed.
using ConnectionCallback = std::function<bool(const Connection&)>;

// Opens a listener on 127.0.0.1 with a port the system chooses, registers the gateway
// for `owner` and starts its accept thread. Fails with "Too many Space gateways" when 64
// gateways are open, or 8 of `owner`'s, and with the system's text when the listener or
// the thread cannot be had; nothing is left registered then.
[[nodiscard]] std::expected<GatewayInfo, std::string> start(const std::string& owner, ConnectionCallback callback);

// The socket `id` when `owner` owns it, else "Space socket unavailable".
[[nodiscard]] std::expected<std::shared_ptr<Socket>, std::string> socket(const std::string& owner,
                                                                        const std::string& id);

// Stops the gateway `id` of `owner` and closes all its connections; does nothing for an
// unknown id or another owner's.
void stop(const std::string& owner, const std::string& id);

// Closes the connection `id` of `owner`; does nothing for an unknown id or another
// owner's.
void close(const std::string& owner, const std::string& id);

// Stops every gateway of the window `label`: called when that window is destroyed.
void close_window(const std::string& label);

// What one receive gives: the bytes, or nothing at end of stream (also after a shutdown),
// or the system's text.
using Received = std::expected<std::optional<std::vector<std::uint8_t>>, std::string>;

// One receive of at most 32768 bytes, waiting without a time-out. Runs on the caller's
// thread; the callers run it in the socket's reader lane, never on the task pool.
[[nodiscard]] Received receive(const Socket& socket);
// The same without waiting: nothing when no byte has arrived yet (nor the end). The
// callers run it while they hold the reader lane, on any thread.
[[nodiscard]] std::optional<Received> receive_now(const Socket& socket);

// Sends the bytes of `bytes` from `sent` on, advancing `sent`, each send waiting at most
// 30 s for room, or fails with the system's text. A peer that has gone away is an error,
// never a signal. Runs on the caller's thread; the callers run it in the socket's writer
// lane, never on the task pool.
[[nodiscard]] std::expected<void, std::string> send_all(const Socket& socket, std::span<const std::uint8_t> bytes,
                                                        std::size_t& sent);
// The same without waiting: true when every byte is sent, false when the rest would have
// to wait for room (`sent` tells how far it got).
[[nodiscard]] std::expected<bool, std::string> send_now(const Socket& socket, std::span<const std::uint8_t> bytes,
                                                        std::size_t& sent);

// Whether a peer may be served: IPv4 127.0.0.0/8, or IPv6 exactly ::1.
bool is_loopback_peer(const struct sockaddr_storage& address);

// Counts for tests: registered gateways and connections.
std::size_t gateway_count();
std::size_t connection_count();

}  // namespace space_sockets
