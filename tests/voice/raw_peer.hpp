#pragma once
// A loopback TCP server for the tests that speaks no protocol of its own: each accepted
// connection runs a script that reads and writes bytes as they are, for peers that
// stall or redirect the opening handshake. Scripts run one after another on the
// server's thread, one per accepted connection.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace voice::bridge::testing {

class RawSession {
public:
    virtual ~RawSession() = default;
    // The request head, up to and including its empty line; nothing when the client
    // left (or the peer was released) first. Recorded for RawPeer::heads.
    virtual std::optional<std::string> read_head() = 0;
    virtual void write(std::string_view bytes) = 0;
    // Keeps the connection open, dropping whatever the client sends, until the client
    // has closed or dropped it (true) or the peer is released (false).
    virtual bool hold_until_client_leaves() = 0;
};

class RawPeer {
public:
    using Script = std::function<void(RawSession&)>;

    explicit RawPeer(std::vector<Script> scripts);
    explicit RawPeer(Script script) : RawPeer(std::vector<Script>{std::move(script)}) {}
    // Releases the peer, then waits for its thread.
    ~RawPeer();

    std::uint16_t port() const;
    // "ws://127.0.0.1:<port>" followed by `target`.
    std::string url(std::string_view target = "/?clientRole=speech-stream") const;
    // Ends every connection and the waiting for one, so that a client stuck on this peer
    // sees the connection end. Safe from any thread.
    void release();
    // Waits until every script has ended; then the request heads that were read, in order.
    // A script that has not ended within 30 s fails the test, and the peer is released.
    const std::vector<std::string>& heads();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// The answer of an HTTP server that sends the client elsewhere, with an empty body.
std::string redirect_response(int status, std::string_view location);

}  // namespace voice::bridge::testing
