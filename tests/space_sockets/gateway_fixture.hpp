#pragma once
// The program's gateway commands on the headless shell, driven as pages of real windows
// with real loopback peers. The command table is the program's, on a task pool of one
// worker, so that any read or write that held a worker while it waits would stall the
// tests.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/task_pool.hpp"
#include "base/unique_fd.hpp"
#include "lib/commands.hpp"
#include "lib/events.hpp"
#include "shell/harness.hpp"
#include "space_sockets/space_sockets.hpp"
#include "support/process_fixtures.hpp"
#include "window_state/store.hpp"
#include "workbench/session.hpp"

namespace space_sockets_test {

using shell::Json;
using test_support::eventually;

// A peer: a blocking client socket connected to a gateway. Its receives give up after
// 10 s so that a fault fails the test instead of hanging it.
class Peer {
public:
    explicit Peer(std::uint16_t port) : m_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        const timeval limit{10, 0};
        (void)::setsockopt(m_fd.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        m_connected = ::connect(m_fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }

    bool connected() const { return m_connected; }
    int fd() const { return m_fd.get(); }

    void send(const std::vector<std::uint8_t>& bytes) const {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = ::send(m_fd.get(), bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            ASSERT_GT(n, 0);
            sent += static_cast<std::size_t>(n);
        }
    }

    // Exactly `count` bytes, or fewer when the stream ends or the wait gives up.
    std::vector<std::uint8_t> receive(std::size_t count) const {
        std::vector<std::uint8_t> out(count);
        std::size_t got = 0;
        while (got < count) {
            const ssize_t n = ::recv(m_fd.get(), out.data() + got, count - got, 0);
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        out.resize(got);
        return out;
    }

    // True when the gateway ended the connection: end of stream or a reset.
    bool sees_end() const {
        std::uint8_t byte = 0;
        const ssize_t n = ::recv(m_fd.get(), &byte, 1, 0);
        return n == 0 || (n < 0 && errno == ECONNRESET);
    }

    void close() { m_fd.reset(); }

private:
    base::UniqueFd m_fd;
    bool m_connected = false;
};

inline std::vector<std::uint8_t> pattern(std::size_t size, std::uint8_t seed = 0) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>((i * 7 + seed) & 0xff);
    return bytes;
}

inline Json as_json(const std::vector<std::uint8_t>& bytes) {
    Json array = Json::array();
    for (auto b : bytes) array.push_back(b);
    return array;
}

inline std::vector<std::uint8_t> from_json(const Json& array) {
    std::vector<std::uint8_t> bytes;
    for (const auto& v : array) bytes.push_back(v.get<std::uint8_t>());
    return bytes;
}

struct Gateway {
    std::string id;
    std::uint16_t port = 0;
};

class GatewayFixture : public testing::Test {
protected:
    GatewayFixture() : m_table(lib::commands()) {
        m_table.set_task_pool(&m_pool);
        shell::Builder builder;
        builder.invoke_handler([this](shell::App app, shell::InvokeRequest& r) { return m_table.dispatch(app, r); });
        for (const auto& [command, key] : m_table.byte_array_arguments()) builder.byte_array_argument(command, key);
        builder.on_window_event(lib::on_window_event);
        // The window events of the program also keep the window session and the window
        // placements; ones without a file serve here.
        builder.manage(std::make_shared<workbench::session::WindowSession>(
            workbench::session::WindowSession::load_from(std::nullopt)));
        builder.manage(std::make_shared<window_state::WindowStates>(std::nullopt, window_state::State{}));
        harness.emplace(std::move(builder));
        open_window("workbench-a");
    }

    ~GatewayFixture() override {
        // The hub is the process's: what a test leaves open must not count against the next.
        for (const auto& label : m_labels) space_sockets::close_window(label);
        space_sockets::close_window("main");
    }

    void open_window(const std::string& label) {
        m_labels.insert(label);
        shell::WindowConfig config;
        config.label = label;
        config.url = "index.html";
        ASSERT_TRUE(harness->on_main([&] { ASSERT_TRUE(harness->app().create_window(config).has_value()); }));
    }

    shell::Reply invoke(const std::string& label, const std::string& command, Json body = Json::object()) {
        return harness->invoke(label, command, std::move(body));
    }

    shell::Reply start(const std::string& label) { return invoke(label, "space_socket_start"); }

    Gateway started(const std::string& label) {
        auto reply = start(label);
        EXPECT_TRUE(reply.has_value()) << reply.error();
        if (!reply) return {};
        return Gateway{(*reply)["serverId"].get<std::string>(), (*reply)["port"].get<std::uint16_t>()};
    }

    shell::Reply read(const std::string& label, const std::string& id) {
        return invoke(label, "space_socket_read", Json{{"id", id}});
    }
    std::future<shell::Reply> read_async(const std::string& label, const std::string& id) {
        return harness->invoke_async(label, "space_socket_read", Json{{"id", id}});
    }
    shell::Reply write(const std::string& label, const std::string& id, const std::vector<std::uint8_t>& bytes) {
        return invoke(label, "space_socket_write", Json{{"id", id}, {"bytes", as_json(bytes)}});
    }

    // The socket ids announced to `label` for gateway `server`, in order.
    std::vector<std::string> announced(const std::string& label, const std::string& server) {
        std::vector<std::string> ids;
        for (const auto& e : harness->emits()) {
            if (e.event == "kelo:space-socket" && e.target == label && e.payload["serverId"] == server) {
                ids.push_back(e.payload["socketId"].get<std::string>());
            }
        }
        return ids;
    }

    // Waits until `count` connections of `server` were announced to `label`.
    std::vector<std::string> wait_announced(const std::string& label, const std::string& server, std::size_t count) {
        EXPECT_TRUE(eventually([&] { return announced(label, server).size() >= count; }));
        return announced(label, server);
    }

    // One connected peer of `gateway` and the id the window got for it.
    std::pair<std::unique_ptr<Peer>, std::string> connect(const std::string& label, const Gateway& gateway) {
        const std::size_t before = announced(label, gateway.id).size();
        auto peer = std::make_unique<Peer>(gateway.port);
        EXPECT_TRUE(peer->connected());
        auto ids = wait_announced(label, gateway.id, before + 1);
        return {std::move(peer), ids.size() > before ? ids[before] : std::string()};
    }

    base::TaskPool m_pool{1};
    command_table::CommandTable m_table;
    std::optional<shell::headless::Harness> harness;
    std::set<std::string> m_labels;
};

}  // namespace space_sockets_test
