/*
 * Moves envelopes from callers to the service through a bounded queue drained by one thread. send
 * appends under the mutex and wakes the thread; run takes one envelope at a time, posts it with
 * the mutex released, then signals completion, which is what flush waits for. Transport and thread
 * share ownership of the State, so either may outlive the other. close refuses new envelopes,
 * flushes, sets stop and finally joins or detaches the thread.
 */
#include "telemetry/transport.hpp"

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "base/text.hpp"
#include "base/thread.hpp"
#include "curl_library/curl_functions.hpp"

namespace telemetry {

struct Transport::State {
    TransportOptions options;

    std::mutex mutex;  // guards the fields below
    // Serves both directions: it wakes the sender for work or stop, and flush callers for
    // completion. Hence notify_all, as notify_one could wake the wrong kind of waiter.
    std::condition_variable changed;
    std::deque<std::string> queue;
    // True while a popped envelope is being posted. The queue alone would look empty during the
    // last request.
    bool in_flight = false;
    bool closed = false;  // no new envelopes
    bool stop = false;    // the thread ends at its next look at the queue
    std::optional<std::chrono::steady_clock::time_point> paused_until;
    std::thread thread;
    // Kept apart from the thread object, whose id is lost once close moves it out; flush still
    // compares against this one.
    std::thread::id thread_id;
};

namespace {

constexpr auto default_retry_after = std::chrono::seconds(60);

struct ResponseHeaders {
    std::optional<std::chrono::seconds> retry_after;
};

// libcurl calls this for each header line, which is not null-terminated. Returning anything but
// the full length would abort the transfer.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    const std::size_t length = size * count;
    const std::string_view line(data, length);
    constexpr std::string_view name = "retry-after:";
    if (base::starts_with_ignoring_ascii_case(line, name)) {
        const auto value = base::trim(line.substr(name.size()));
        char* end = nullptr;
        const std::string digits(value);
        const long seconds = std::strtol(digits.c_str(), &end, 10);
        // "Retry-After: 120" gives 120 seconds. A value in date form has no leading digits, so end
        // stays at the start, nothing is stored and the default of 60 seconds applies; negative
        // numbers are ignored too.
        if (end != digits.c_str() && seconds >= 0) {
            static_cast<ResponseHeaders*>(user)->retry_after = std::chrono::seconds(seconds);
        }
    }
    return length;
}

// Without a write callback libcurl prints the response body to standard output. Reporting every
// byte as consumed lets the transfer finish normally.
std::size_t discard_body(char*, std::size_t size, std::size_t count, void*) { return size * count; }

// The sending thread's connection: one handle and header list, reused for every envelope
// so that the connection to the service stays open between them.
class Session final {
public:
    // Opens libcurl (on the first envelope, not when the thread starts: most runs never
    // report anything). Nothing is sent when it cannot be opened.
    explicit Session(const TransportOptions& options) {
        const auto loaded = curl_library::curl_functions();
        if (!loaded) return;
        m_curl = *loaded;
        m_handle = m_curl->easy_init();
        m_headers = m_curl->slist_append(m_headers, "Content-Type: application/x-sentry-envelope");
        // libcurl copies the string, so the temporary may die at the end of the statement.
        m_headers = m_curl->slist_append(m_headers, ("X-Sentry-Auth: " + options.auth_header).c_str());
        // Small servers answer "Expect: 100-continue" late or never; the body goes at once.
        m_headers = m_curl->slist_append(m_headers, "Expect:");
    }

    ~Session() {
        if (m_curl == nullptr) return;
        m_curl->slist_free_all(m_headers);
        if (m_handle != nullptr) m_curl->easy_cleanup(m_handle);
    }

    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Posts one envelope; the HTTP status, or nothing when no response arrived.
    std::optional<long> post(const TransportOptions& options, const std::string& body, ResponseHeaders& response);

private:
    const curl_library::CurlFunctions* m_curl = nullptr;
    // Null when libcurl could not be loaded or gave no handle; post tests just this field for both
    // cases.
    CURL* m_handle = nullptr;
    curl_slist* m_headers = nullptr;
};

std::optional<long> Session::post(const TransportOptions& options, const std::string& body,
                                  ResponseHeaders& response) {
    if (m_handle == nullptr) return std::nullopt;
    const auto& curl = *m_curl;
    CURL* handle = m_handle;
    curl.easy_setopt(handle, CURLOPT_URL, options.url.c_str());
    curl.easy_setopt(handle, CURLOPT_HTTPHEADER, m_headers);
    curl.easy_setopt(handle, CURLOPT_USERAGENT, options.user_agent.c_str());
    curl.easy_setopt(handle, CURLOPT_POST, 1L);
    // libcurl does not copy the body, so it must stay alive until easy_perform returns. The
    // explicit size keeps libcurl from measuring it with strlen, which would stop at a zero byte.
    curl.easy_setopt(handle, CURLOPT_POSTFIELDS, body.data());
    curl.easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    // Keeps libcurl from using signals for timeouts, which is unsuitable in a process with several
    // threads.
    curl.easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl.easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
    curl.easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(options.request_timeout.count()));
    curl.easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header);
    curl.easy_setopt(handle, CURLOPT_HEADERDATA, &response);
    curl.easy_setopt(handle, CURLOPT_WRITEFUNCTION, discard_body);
    // Covers failures such as no connection or a timeout. An HTTP error like 500 still counts as a
    // completed transfer and is returned as a status.
    if (curl.easy_perform(handle) != CURLE_OK) return std::nullopt;
    long status = 0;
    curl.easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

void run(const std::shared_ptr<Transport::State>& state) {
    std::optional<Session> session;
    std::unique_lock lock(state->mutex);
    for (;;) {
        state->changed.wait(lock, [&] { return state->stop || !state->queue.empty(); });
        // Stop wins over waiting envelopes: whatever is still queued is not sent.
        if (state->stop) break;
        std::string body = std::move(state->queue.front());
        state->queue.pop_front();
        state->in_flight = true;
        // Released for the whole request, so send can go on queueing while the network is slow.
        lock.unlock();

        ResponseHeaders response;
        // Emplaced once. If libcurl could not be opened, the session still exists without a
        // handle, and later envelopes are taken and dropped without another attempt.
        if (!session) session.emplace(state->options);
        const auto status = session->post(state->options, body, response);

        lock.lock();
        state->in_flight = false;
        // Just this status has consequences. After any other outcome, including no response, the
        // envelope counts as attempted and is not retried.
        if (status == 429) {
            state->paused_until = std::chrono::steady_clock::now() + response.retry_after.value_or(default_retry_after);
            // What waits would meet the same answer.
            state->queue.clear();
        }
        state->changed.notify_all();
    }
    lock.unlock();
}

}  // namespace

std::shared_ptr<Transport> Transport::start(TransportOptions options) {
    auto state = std::make_shared<State>();
    state->options = std::move(options);
    // run locks the same mutex first, so the new thread cannot proceed until thread and thread_id
    // are stored.
    std::lock_guard lock(state->mutex);
    state->thread = base::start_thread("telemetry-send", [state] { run(state); });
    state->thread_id = state->thread.get_id();
    return std::shared_ptr<Transport>(new Transport(state));
}

Transport::Transport(std::shared_ptr<State> state) : m_state(std::move(state)) {}

// A zero timeout means no waiting for unsent envelopes; after an earlier completed close this does
// nothing.
Transport::~Transport() { close(std::chrono::milliseconds(0)); }

bool Transport::send(std::string envelope) {
    std::lock_guard lock(m_state->mutex);
    // The capacity counts waiting envelopes only: with 30, one more can be in flight.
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
    // The sending thread would be waiting for its own progress until the timeout ran out.
    if (std::this_thread::get_id() == m_state->thread_id) return false;
    // stop also ends the wait, because the thread may leave with envelopes still queued. The
    // result is therefore tested again, with the lock still held.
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
    // Called outside the locked block because flush takes the same mutex itself.
    const bool drained = flush(timeout);
    std::thread thread;
    {
        std::lock_guard lock(m_state->mutex);
        m_state->stop = true;
        m_state->changed.notify_all();
        // Moved out under the lock, so of several concurrent callers just one gets the thread.
        // Joining happens after unlocking, since run needs the mutex to see stop.
        thread = std::move(m_state->thread);
    }
    if (!thread.joinable()) return;
    // Happens when the last reference to the transport is dropped on the sending thread, which
    // cannot join itself.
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
