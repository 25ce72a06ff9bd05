#pragma once
// A speech-stream server on a loopback port for the tests: each accepted session runs a
// script on the server's thread and then reads until the client has gone, recording
// every message it received. A session that does not come or does not end fails the
// test and is given up after 30 s, and when the peer is dropped no further session is
// awaited. The WebSocket code stays in scripted_peer.cpp.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace voice::bridge::testing {

struct Frame {
    bool text = false;
    std::string data;
};

// The server's side of one session.
class PeerSession {
public:
    virtual ~PeerSession() = default;
    // The next message, recorded; nothing once the connection has ended.
    virtual std::optional<Frame> read() = 0;
    virtual void send_text(const std::string& text) = 0;
    virtual void send_binary(const std::string& bytes) = 0;
    // A close frame with a normal status; waits for the client's answer.
    virtual void close() = 0;
    // Writes `bytes` to the connection as they are, for frames no well-behaved server
    // would send.
    virtual void send_raw(const std::string& bytes) = 0;
    // Keeps the connection open, taking in and dropping whatever the client sends, until
    // the client has closed or dropped it; true then.
    virtual bool hold_until_client_leaves() = 0;
    // Ends the connection with a reset instead of an orderly close.
    virtual void reset() = 0;

    // Reads until the given text message arrives; false when the connection ended first.
    bool read_until_text(std::string_view text) {
        while (std::optional<Frame> frame = read()) {
            if (frame->text && frame->data == text) return true;
        }
        return false;
    }
};

class ScriptedPeer {
public:
    using Script = std::function<void(PeerSession&)>;

    // One script per session, in the order the sessions are accepted.
    explicit ScriptedPeer(std::vector<Script> scripts);
    explicit ScriptedPeer(Script script) : ScriptedPeer(std::vector<Script>{std::move(script)}) {}
    ~ScriptedPeer();

    std::uint16_t port() const;
    std::string url() const;
    // Waits until every session has ended; then what session `index` received.
    const std::vector<Frame>& received(std::size_t index = 0);
    // The request target of session `index`, after it has ended.
    const std::string& target(std::size_t index = 0);
    // Ends the session under way and every later one at once, so that a client stuck on
    // this peer sees the connection end. Safe from any thread.
    void release();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// A dictation's session as a prompt sidecar plays it: answers "start" with "ready", the
// first audio frame with the partial text "hel", and "finish" with `final_text`.
// `connected`, when given, is set once "start" came.
ScriptedPeer::Script answering(std::string final_text, std::shared_ptr<std::atomic<bool>> connected = nullptr);

// A loopback listener that never accepts, to see whether a client connected.
class IdleListener {
public:
    IdleListener();
    ~IdleListener();
    std::uint16_t port() const;
    bool has_pending_connection();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// A loopback port on which nothing listens (just released by the system).
std::uint16_t unused_loopback_port();

}  // namespace voice::bridge::testing
