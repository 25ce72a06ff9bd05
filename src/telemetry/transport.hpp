#pragma once
// Sends envelopes to the error-report service from one background thread, so that
// no caller ever waits for the network.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

namespace telemetry {

struct TransportOptions {
    std::string url;          // the envelope endpoint
    std::string auth_header;  // value of X-Sentry-Auth
    std::string user_agent;
    std::size_t capacity = 30;  // envelopes waiting at most; more are dropped
    std::chrono::milliseconds connect_timeout{10'000};
    std::chrono::milliseconds request_timeout{30'000};
};

class Transport {
public:
    // Starts the sending thread "telemetry-send".
    static std::shared_ptr<Transport> start(TransportOptions options);

    ~Transport();
    Transport(const Transport&) = delete;
    Transport& operator=(const Transport&) = delete;

    // Queues one envelope and returns at once. Drops it (false) when the queue is
    // full, the transport is closed, or the service asked for a pause (HTTP 429)
    // that has not yet passed. Safe from any thread.
    bool send(std::string envelope);

    // Waits until every queued envelope has been attempted, at most `timeout`.
    // True when the queue is empty. Safe from any thread but the sending one, where
    // it returns false at once.
    bool flush(std::chrono::milliseconds timeout);

    // Refuses further envelopes, flushes for at most `timeout` and ends the thread.
    // A request still running then is abandoned with its thread. Idempotent.
    void close(std::chrono::milliseconds timeout);

    struct State;

private:
    explicit Transport(std::shared_ptr<State> state);
    std::shared_ptr<State> m_state;
};

}  // namespace telemetry
