#include "telemetry/transport.hpp"

#include <curl/curl.h>

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "base/text.hpp"
#include "base/thread.hpp"

namespace telemetry {

struct Transport::State {
    TransportOptions options;

    std::mutex mutex;  // guards the fields below
    std::condition_variable changed;
    std::deque<std::string> queue;
    bool in_flight = false;
    bool closed = false;  // no new envelopes
    bool stop = false;    // the thread ends at its next look at the queue
    std::optional<std::chrono::steady_clock::time_point> paused_until;
    std::thread thread;
    std::thread::id thread_id;
};

namespace {

constexpr auto default_retry_after = std::chrono::seconds(60);

void init_curl_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct ResponseHeaders {
    std::optional<std::chrono::seconds> retry_after;
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    const std::size_t length = size * count;
    const std::string_view line(data, length);
    constexpr std::string_view name = "retry-after:";
    if (base::starts_with_ignoring_ascii_case(line, name)) {
        const auto value = base::trim(line.substr(name.size()));
        char* end = nullptr;
        const std::string digits(value);
        const long seconds = std::strtol(digits.c_str(), &end, 10);
        if (end != digits.c_str() && seconds >= 0) {
            static_cast<ResponseHeaders*>(user)->retry_after = std::chrono::seconds(seconds);
        }
    }
    return length;
}

std::size_t discard_body(char*, std::size_t size, std::size_t count, void*) { return size * count; }

// Posts one envelope; the HTTP status, or nothing when no response arrived.
std::optional<long> post(CURL* curl, curl_slist* headers, const TransportOptions& options, const std::string& body,
                         ResponseHeaders& response) {
    curl_easy_setopt(curl, CURLOPT_URL, options.url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, options.user_agent.c_str());
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(options.request_timeout.count()));
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &response);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard_body);
    if (curl_easy_perform(curl) != CURLE_OK) return std::nullopt;
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

void run(const std::shared_ptr<Transport::State>& state) {
    CURL* curl = curl_easy_init();
    curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, "Content-Type: application/x-sentry-envelope");
    headers = curl_slist_append(headers, ("X-Sentry-Auth: " + state->options.auth_header).c_str());
    // Small servers answer "Expect: 100-continue" late or never; the body goes at once.
    headers = curl_slist_append(headers, "Expect:");

    std::unique_lock lock(state->mutex);
    for (;;) {
        state->changed.wait(lock, [&] { return state->stop || !state->queue.empty(); });
        if (state->stop) break;
        std::string body = std::move(state->queue.front());
        state->queue.pop_front();
        state->in_flight = true;
        lock.unlock();

        ResponseHeaders response;
        const auto status = curl != nullptr ? post(curl, headers, state->options, body, response) : std::nullopt;

        lock.lock();
        state->in_flight = false;
        if (status == 429) {
            state->paused_until = std::chrono::steady_clock::now() + response.retry_after.value_or(default_retry_after);
            // What waits would meet the same answer.
            state->queue.clear();
        }
        state->changed.notify_all();
    }
    lock.unlock();
    curl_slist_free_all(headers);
    if (curl != nullptr) curl_easy_cleanup(curl);
}

}  // namespace

std::shared_ptr<Transport> Transport::start(TransportOptions options) {
    init_curl_once();
    auto state = std::make_shared<State>();
    state->options = std::move(options);
    std::lock_guard lock(state->mutex);
    state->thread = base::start_thread("telemetry-send", [state] { run(state); });
    state->thread_id = state->thread.get_id();
    return std::shared_ptr<Transport>(new Transport(state));
}

Transport::Transport(std::shared_ptr<State> state) : m_state(std::move(state)) {}

Transport::~Transport() { close(std::chrono::milliseconds(0)); }

bool Transport::send(std::string envelope) {
    std::lock_guard lock(m_state->mutex);
    if (m_state->closed || m_state->queue.size() >= m_state->options.capacity) return false;
    if (m_state->paused_until) {
        if (std::chrono::steady_clock::now() < *m_state->paused_until) return false;
        m_state->paused_until.reset();
    }
    m_state->queue.push_back(std::move(envelope));
    m_state->changed.notify_all();
    return true;
}

bool Transport::flush(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_state->mutex);
    if (std::this_thread::get_id() == m_state->thread_id) return false;
    return m_state->changed.wait_for(lock, timeout, [&] {
        return (m_state->queue.empty() && !m_state->in_flight) || m_state->stop;
    }) && m_state->queue.empty() && !m_state->in_flight;
}

void Transport::close(std::chrono::milliseconds timeout) {
    {
        std::lock_guard lock(m_state->mutex);
        if (m_state->closed && !m_state->thread.joinable()) return;
        m_state->closed = true;
    }
    const bool drained = flush(timeout);
    std::thread thread;
    {
        std::lock_guard lock(m_state->mutex);
        m_state->stop = true;
        m_state->changed.notify_all();
        thread = std::move(m_state->thread);
    }
    if (!thread.joinable()) return;
    if (thread.get_id() == std::this_thread::get_id()) {
        thread.detach();
    } else if (drained) {
        thread.join();
    } else {
        // The thread owns its share of the state, so leaving it running is safe.
        thread.detach();
    }
}

}  // namespace telemetry
