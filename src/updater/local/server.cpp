#include "updater/local/server.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <optional>
#include <string_view>

#include "base/error.hpp"
#include "base/loopback.hpp"
#include "base/thread.hpp"
#include "updater/local/local.hpp"
#include "updater/local/request_head.hpp"
#include "updater/random_token.hpp"

namespace updater::local {

namespace asio = boost::asio;
using boost::system::error_code;

namespace {

constexpr std::string_view not_found = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

std::string ok_head(std::string_view content_type, std::uint64_t length) {
    return "HTTP/1.1 200 OK\r\nContent-Type: " + std::string(content_type) +
           "\r\nContent-Length: " + std::to_string(length) + "\r\nConnection: close\r\n\r\n";
}

// Runs one asynchronous operation of `connection` to its end, for at most `limit`. A
// late operation is cut off by closing the connection. The bytes moved, or nothing.
template <class Start>
std::optional<std::size_t> run_timed(asio::io_context& io, asio::ip::tcp::socket& connection,
                                     std::chrono::milliseconds limit, Start start) {
    std::optional<std::pair<error_code, std::size_t>> done;
    start([&](error_code error, std::size_t moved) { done.emplace(error, moved); });
    io.restart();
    io.run_for(limit);
    if (!done) {
        error_code ignored;
        connection.close(ignored);
        io.restart();
        io.run();
    }
    if (!done || done->first) return std::nullopt;
    return done->second;
}

bool write_timed(ServerState& state, asio::ip::tcp::socket& connection, std::string_view bytes) {
    while (!bytes.empty()) {
        const auto written = run_timed(state.io, connection, state.limits.write_timeout, [&](auto handler) {
            connection.async_write_some(asio::buffer(bytes.data(), bytes.size()), handler);
        });
        if (!written) return false;
        bytes.remove_prefix(*written);
    }
    return true;
}

// Streams the bundle from its start; at most the size it had when the request came.
bool write_bundle(ServerState& state, asio::ip::tcp::socket& connection) {
    struct stat info {};
    if (::fstat(state.bundle_file.get(), &info) != 0 || ::lseek(state.bundle_file.get(), 0, SEEK_SET) != 0) return false;
    auto left = static_cast<std::uint64_t>(info.st_size);
    if (!write_timed(state, connection, ok_head("application/octet-stream", left))) return false;
    std::array<char, 65536> chunk{};
    while (left > 0) {
        const ssize_t got = ::read(state.bundle_file.get(), chunk.data(), std::min<std::uint64_t>(left, chunk.size()));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        if (!write_timed(state, connection, std::string_view(chunk.data(), static_cast<std::size_t>(got)))) return false;
        left -= static_cast<std::uint64_t>(got);
    }
    return true;
}

}  // namespace

bool serve_request(ServerState& state, asio::ip::tcp::socket& connection) {
    HeadReader head;
    std::array<char, 8192> buffer{};
    const auto deadline = std::chrono::steady_clock::now() + state.limits.head_deadline;
    while (head.status() == HeadReader::Status::NeedMore) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        const auto got = run_timed(state.io, connection, std::min(left, state.limits.read_timeout), [&](auto handler) {
            connection.async_read_some(asio::buffer(buffer), handler);
        });
        if (!got) return false;
        head.feed(std::string_view(buffer.data(), *got));
    }
    if (head.status() == HeadReader::Status::Refused) return false;
    switch (route(head.request_line(), state.manifest_path, state.bundle_path)) {
        case Target::Manifest:
            return write_timed(state, connection, ok_head("application/json", state.manifest_body.size()) +
                                                      state.manifest_body);
        case Target::Bundle: return write_bundle(state, connection);
        case Target::NotFound: return write_timed(state, connection, not_found);
    }
    return false;
}

void local_update_accept_loop(std::unique_ptr<ServerState> state) {
    while (true) {
        asio::ip::tcp::socket connection(state->io);
        error_code error;
        state->listener.accept(connection, error);
        if (state->stop->load() || error) break;
        (void)serve_request(*state, connection);
        connection.shutdown(asio::ip::tcp::socket::shutdown_both, error);
        connection.close(error);
    }
    // The listener, the bundle file and the rest go with the state.
}

namespace {

constexpr std::size_t token_bytes = 24;

std::string address_text(const asio::ip::tcp::endpoint& address) {
    return address.address().to_string() + ":" + std::to_string(address.port());
}

}  // namespace

std::expected<LocalSource, std::string> LocalUpdate::serve(LocalUpdate update, RequestLimits limits) {
    auto state = std::make_unique<ServerState>();
    state->limits = limits;
    state->bundle_file = base::UniqueFd(::open(update.bundle.c_str(), O_RDONLY | O_CLOEXEC));
    if (!state->bundle_file) return std::unexpected("update_local_bundle_read: " + base::os_error_text(errno));

    auto socket = base::listen_on_loopback(base::ListenerMode::Blocking);
    if (!socket) return std::unexpected(std::move(socket.error()));
    const asio::ip::tcp::endpoint address(asio::ip::address_v4::loopback(), socket->port);
    error_code error;
    if (state->listener.assign(address.protocol(), socket->fd.get(), error); error) {
        return std::unexpected(error.message());
    }
    (void)socket->fd.release();  // the acceptor owns the listener now

    auto token = random_hex_token(token_bytes);
    if (!token) return std::unexpected(std::move(token.error()));
    state->manifest_path = "/" + *token + "/manifest";
    state->bundle_path = "/" + *token + "/bundle";
    const std::string origin = "http://" + address_text(address);
    std::string endpoint = origin + state->manifest_path;
    // Written by hand: the three members in this order, compact.
    state->manifest_body = base::to_json_compact(base::Json::object({{"signature", update.signature},
                                                                     {"url", origin + state->bundle_path},
                                                                     {"version", update.version}}));
    state->stop = std::make_shared<std::atomic<bool>>(false);
    auto stop = state->stop;
    auto owned = std::make_shared<std::unique_ptr<ServerState>>(std::move(state));
    if (auto started = base::try_start_detached("", [owned] { local_update_accept_loop(std::move(*owned)); });
        !started) {
        return std::unexpected(std::move(started.error()));
    }
    return LocalSource(std::move(endpoint), address, std::move(stop));
}

LocalSource& LocalSource::operator=(LocalSource&& other) noexcept {
    if (this != &other) {
        stop();
        m_endpoint = std::move(other.m_endpoint);
        m_address = other.m_address;
        m_stop = std::move(other.m_stop);
    }
    return *this;
}

LocalSource::~LocalSource() { stop(); }

void LocalSource::stop() {
    if (!m_stop) return;
    m_stop->store(true);
    m_stop.reset();
    // A connection of our own wakes the blocked accept, which then sees the flag.
    asio::io_context io;
    asio::ip::tcp::socket wake(io);
    std::optional<error_code> connected;
    wake.async_connect(m_address, [&](error_code error) { connected = error; });
    io.run_for(std::chrono::milliseconds(100));
    error_code ignored;
    wake.close(ignored);
    io.restart();
    io.run();
}

}  // namespace updater::local
