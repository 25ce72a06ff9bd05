#include "voice/scripted_peer.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/json.hpp"
#include "voice/bridge/sidecar_bridge.hpp"

namespace voice::bridge::testing {

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

tcp::endpoint any_loopback_port() { return tcp::endpoint(net::ip::make_address("127.0.0.1"), 0); }

class BeastSession final : public PeerSession {
public:
    explicit BeastSession(websocket::stream<tcp::socket>& ws) : m_ws(ws) {}

    std::optional<Frame> read() override {
        beast::flat_buffer buffer;
        beast::error_code error;
        m_ws.read(buffer, error);
        if (error) return std::nullopt;
        Frame frame{m_ws.got_text(), beast::buffers_to_string(buffer.data())};
        received.push_back(frame);
        return frame;
    }
    void send_text(const std::string& text) override { write(text, true); }
    void send_binary(const std::string& bytes) override { write(bytes, false); }
    void close() override {
        beast::error_code ignored;
        m_ws.close(websocket::close_code::normal, ignored);
    }
    void send_raw(const std::string& bytes) override {
        beast::error_code ignored;
        net::write(m_ws.next_layer(), net::buffer(bytes), ignored);
    }
    bool hold_until_client_leaves() override {
        char buffer[4096];
        beast::error_code error;
        while (!error) m_ws.next_layer().read_some(net::buffer(buffer), error);
        return error == net::error::eof || error == net::error::connection_reset;
    }
    void reset() override {
        beast::error_code ignored;
        m_ws.next_layer().set_option(net::socket_base::linger(true, 0), ignored);
        m_ws.next_layer().close(ignored);
    }

    std::vector<Frame> received;

private:
    void write(const std::string& data, bool text) {
        m_ws.text(text);
        beast::error_code ignored;
        m_ws.write(net::buffer(data), ignored);
    }

    websocket::stream<tcp::socket>& m_ws;
};

}  // namespace

struct ScriptedPeer::State {
    net::io_context ioc;
    tcp::acceptor acceptor{ioc, any_loopback_port()};
    std::thread thread;
    std::vector<std::vector<Frame>> received;
    std::vector<std::string> targets;

    std::mutex mutex;
    std::condition_variable changed;
    bool ended = false;    // the thread has served every script; guarded by mutex
    bool released = false; // guarded by mutex
    int session_fd = -1;   // the socket of the session being served; guarded by mutex

    // Accepts no more sessions: one still awaited will not come.
    void stop_accepting() {
        std::lock_guard lock(mutex);
        if (!ended) ::shutdown(acceptor.native_handle(), SHUT_RDWR);
    }

    // Ends the session under way and serves no later one. Shutting a socket down wakes a
    // thread blocked on it, where closing it would not.
    void release() {
        std::lock_guard lock(mutex);
        released = true;
        if (session_fd >= 0) ::shutdown(session_fd, SHUT_RDWR);
    }

    // Waits for the thread. A client that never comes, or never goes, fails the test after
    // a bound far beyond a slow client's; the peer stops waiting then (its accept and
    // reads end), so that the test ends instead of hanging.
    void join() {
        if (!thread.joinable()) return;
        std::unique_lock lock(mutex);
        if (!changed.wait_for(lock, std::chrono::seconds(30), [&] { return ended; })) {
            ADD_FAILURE() << "speech-stream peer: a session did not come or did not end within 30 s";
            ::shutdown(acceptor.native_handle(), SHUT_RDWR);
            if (session_fd >= 0) ::shutdown(session_fd, SHUT_RDWR);
        }
        lock.unlock();
        thread.join();
    }

    void set_session_fd(int fd) {
        std::lock_guard lock(mutex);
        session_fd = fd;
    }

    void serve(const Script& script) {
        beast::error_code error;
        tcp::socket socket(ioc);
        acceptor.accept(socket, error);
        if (error) return;
        {
            std::lock_guard lock(mutex);
            if (released) return;
            session_fd = socket.native_handle();
        }
        websocket::stream<tcp::socket> ws(std::move(socket));
        // Forgotten before the stream closes the socket, so that neither join nor release
        // shuts down a number that the system has handed out again.
        struct Forget {
            State& state;
            ~Forget() { state.set_session_fd(-1); }
        } forget{*this};
        websocket::request_type request;
        beast::flat_buffer buffer;
        beast::http::read(ws.next_layer(), buffer, request, error);
        if (error) return;
        targets.back() = std::string(request.target());
        ws.accept(request, error);
        if (error) return;
        BeastSession session(ws);
        script(session);
        while (session.read()) {
        }
        received.back() = std::move(session.received);
    }
};

ScriptedPeer::ScriptedPeer(std::vector<Script> scripts) : m_state(std::make_unique<State>()) {
    m_state->received.reserve(scripts.size());
    m_state->thread = std::thread([state = m_state.get(), scripts = std::move(scripts)] {
        for (const Script& script : scripts) {
            state->received.emplace_back();
            state->targets.emplace_back();
            state->serve(script);
        }
        std::lock_guard lock(state->mutex);
        state->ended = true;
        state->changed.notify_all();
    });
}

// The peer outlives its clients: a session that has not come by now never will, and one
// under way is ending.
ScriptedPeer::~ScriptedPeer() {
    m_state->stop_accepting();
    m_state->join();
}

void ScriptedPeer::release() { m_state->release(); }

std::uint16_t ScriptedPeer::port() const { return m_state->acceptor.local_endpoint().port(); }

std::string ScriptedPeer::url() const { return SidecarBridge::speech_stream_url(port()); }

const std::vector<Frame>& ScriptedPeer::received(std::size_t index) {
    m_state->join();
    return m_state->received.at(index);
}


const std::string& ScriptedPeer::target(std::size_t index) {
    m_state->join();
    return m_state->targets.at(index);
}

struct IdleListener::State {
    net::io_context ioc;
    tcp::acceptor acceptor{ioc, any_loopback_port()};
};

IdleListener::IdleListener() : m_state(std::make_unique<State>()) {}
IdleListener::~IdleListener() = default;

std::uint16_t IdleListener::port() const { return m_state->acceptor.local_endpoint().port(); }

bool IdleListener::has_pending_connection() {
    m_state->acceptor.non_blocking(true);
    tcp::socket socket(m_state->ioc);
    beast::error_code error;
    m_state->acceptor.accept(socket, error);
    return !error;
}

std::uint16_t unused_loopback_port() {
    IdleListener listener;
    return listener.port();
}

ScriptedPeer::Script answering(std::string final_text, std::shared_ptr<std::atomic<bool>> connected) {
    return [final_text, connected](PeerSession& session) {
        session.read();
        if (connected) connected->store(true);
        session.send_text(R"({"type":"ready"})");
        bool partial_sent = false;
        for (auto frame = session.read(); frame; frame = session.read()) {
            if (frame->text && frame->data == R"({"type":"finish"})") break;
            if (!frame->text && !std::exchange(partial_sent, true)) {
                session.send_text(R"({"type":"partial","text":"hel"})");
            }
        }
        session.send_text(base::Json{{"type", "final"}, {"text", final_text}}.dump());
    };
}

}  // namespace voice::bridge::testing
