#include "voice/raw_peer.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace voice::bridge::testing {

namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using error_code = boost::system::error_code;

class SocketSession final : public RawSession {
public:
    SocketSession(tcp::socket& socket, std::vector<std::string>& heads) : m_socket(socket), m_heads(heads) {}

    std::optional<std::string> read_head() override {
        net::streambuf buffer;
        error_code error;
        const std::size_t length = net::read_until(m_socket, buffer, "\r\n\r\n", error);
        if (error) return std::nullopt;
        std::string head(net::buffers_begin(buffer.data()), net::buffers_begin(buffer.data()) + length);
        m_heads.push_back(head);
        return head;
    }
    void write(std::string_view bytes) override {
        error_code ignored;
        net::write(m_socket, net::buffer(bytes.data(), bytes.size()), ignored);
    }
    bool hold_until_client_leaves() override {
        char buffer[4096];
        error_code error;
        while (!error) m_socket.read_some(net::buffer(buffer), error);
        return error == net::error::eof || error == net::error::connection_reset;
    }

private:
    tcp::socket& m_socket;
    std::vector<std::string>& m_heads;
};

}  // namespace

struct RawPeer::State {
    net::io_context ioc;
    tcp::acceptor acceptor{ioc, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0)};
    std::thread thread;
    std::vector<std::string> heads;

    std::mutex mutex;
    std::condition_variable changed;
    bool ended = false;     // guarded by mutex: every script has run
    bool released = false;  // guarded by mutex
    int session_fd = -1;    // guarded by mutex: the connection a script works on

    // Waits for the thread. A client that never comes, or never goes, fails the test
    // after a bound far beyond a slow client's; the peer is released then, so that its
    // accept and reads end and the test goes on instead of hanging.
    void join() {
        if (!thread.joinable()) return;
        {
            std::unique_lock lock(mutex);
            if (!changed.wait_for(lock, std::chrono::seconds(30), [&] { return ended; })) {
                ADD_FAILURE() << "raw peer: a connection did not come or did not end within 30 s";
                lock.unlock();
                release();
            }
        }
        thread.join();
    }

    // Shutting a socket down wakes a thread blocked on it, where closing it would not.
    void release() {
        std::lock_guard lock(mutex);
        released = true;
        ::shutdown(acceptor.native_handle(), SHUT_RDWR);
        if (session_fd >= 0) ::shutdown(session_fd, SHUT_RDWR);
    }

    void serve(const Script& script) {
        tcp::socket socket(ioc);
        error_code error;
        acceptor.accept(socket, error);
        if (error) return;
        {
            std::lock_guard lock(mutex);
            if (released) return;
            session_fd = socket.native_handle();
        }
        SocketSession session(socket, heads);
        script(session);
        std::lock_guard lock(mutex);
        session_fd = -1;
    }
};

RawPeer::RawPeer(std::vector<Script> scripts) : m_state(std::make_unique<State>()) {
    m_state->thread = std::thread([state = m_state.get(), scripts = std::move(scripts)] {
        for (const Script& script : scripts) state->serve(script);
        std::lock_guard lock(state->mutex);
        state->ended = true;
        state->changed.notify_all();
    });
}

RawPeer::~RawPeer() {
    m_state->release();
    m_state->join();
}

std::uint16_t RawPeer::port() const { return m_state->acceptor.local_endpoint().port(); }

std::string RawPeer::url(std::string_view target) const {
    return "ws://127.0.0.1:" + std::to_string(port()) + std::string(target);
}

void RawPeer::release() { m_state->release(); }

const std::vector<std::string>& RawPeer::heads() {
    m_state->join();
    return m_state->heads;
}

std::string redirect_response(int status, std::string_view location) {
    return "HTTP/1.1 " + std::to_string(status) + " Redirect\r\nLocation: " + std::string(location) +
           "\r\nContent-Length: 0\r\n\r\n";
}

}  // namespace voice::bridge::testing
