#pragma once
// A tiny HTTP server on 127.0.0.1 with an ephemeral port that records every request
// it gets and answers each with a fixed status. It stands in for the error-report
// service.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace telemetry_test {

struct ReceivedRequest {
    std::string method;
    std::string target;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
};

class LoopbackReceiver {
public:
    // `extra_headers`: whole header lines, each ending in "\r\n".
    explicit LoopbackReceiver(int status = 200, std::string extra_headers = {});
    ~LoopbackReceiver();

    std::uint16_t port() const { return m_port; }
    // A DSN whose envelope endpoint is this receiver: project 42.
    std::string dsn() const;
    static constexpr const char* PUBLIC_KEY = "0123456789abcdef0123456789abcdef";

    std::vector<ReceivedRequest> requests() const;
    // Waits until `count` requests have arrived; false after `timeout`.
    bool wait_for(std::size_t count, std::chrono::milliseconds timeout) const;

    // While held, the receiver reads a request and then waits before answering it.
    void hold();
    void release();

private:
    void serve();
    void handle(int connection);

    int m_listener = -1;
    std::uint16_t m_port = 0;
    int m_status;
    std::string m_extra_headers;
    std::thread m_thread;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<ReceivedRequest> m_requests;
    bool m_held = false;
    bool m_stopping = false;
};

}  // namespace telemetry_test
