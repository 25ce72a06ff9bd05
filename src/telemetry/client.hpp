#pragma once
// A small client of the error-report (Sentry) protocol: it completes events from
// its settings and scope, scrubs them, wraps them in envelopes and hands them to a
// background transport.

#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "telemetry/dsn.hpp"
#include "telemetry/scrub.hpp"

namespace telemetry {

class Transport;

// Settings of the reporting client.
struct ClientSettings {
    std::string dsn;
    std::string release;
    std::string environment;
    double sample_rate = 1.0;
    std::size_t max_breadcrumbs = 100;
    // An event with no stack trace of its own, in an exception or in a thread gets
    // the capturing thread with its stack among its threads.
    bool attach_stacktrace = true;
    // How long the flush at exit and at shut-down may take.
    std::chrono::milliseconds shutdown_timeout{2000};

    // The compiled-in settings: the build's DSN, "kelo@" and the version,
    // "production", every event sampled, 100 breadcrumbs, stack traces attached.
    static ClientSettings defaults();
};

// The name and version the client gives in its requests and events.
inline constexpr std::string_view client_name = "kelo.telemetry";

class Client {
public:
    // Starts the transport thread for the DSN's envelope endpoint.
    Client(ClientSettings settings, Dsn dsn);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Completes the event (id, time, release, environment, host name, user,
    // breadcrumbs, contexts, the capturing thread's stack when it has none), passes it
    // through scrub_event and queues it. Returns the event id, or "" when the event
    // was sampled out, could not be scrubbed (PCRE2 cannot be loaded: the event is
    // dropped with a logged line) or could not be queued. `skip_frames` leaves the caller's own
    // innermost frames out of an attached stack. Never blocks on the network; safe
    // from any thread.
    std::string capture_event(Event event, std::size_t skip_frames = 0);

    // Records a breadcrumb after scrub_breadcrumb_hook; the oldest beyond
    // max_breadcrumbs are dropped. A value that is not an object is ignored.
    void add_breadcrumb(Breadcrumb breadcrumb);

    // The scope's user, sent with every event of this client.
    void set_user(base::Json user);

    // Queues an envelope handed over by the web user interface after scrubbing its
    // events (see relay.hpp). The error says why the text is not an envelope, or why its
    // events cannot be scrubbed (the envelope is then dropped, with a logged line).
    [[nodiscard]] std::expected<void, std::string> capture_envelope(std::string_view text);

    // Waits at most `timeout` for everything queued to be sent; true when done.
    bool flush(std::chrono::milliseconds timeout);

    // Flushes for at most `timeout`, then refuses further events.
    void close(std::chrono::milliseconds timeout);

    const ClientSettings& settings() const { return m_settings; }
    const Dsn& dsn() const { return m_dsn; }

private:
    void complete(Event& event, std::size_t skip_frames);

    ClientSettings m_settings;
    Dsn m_dsn;
    base::Json m_contexts;
    std::string m_host_name;
    std::shared_ptr<Transport> m_transport;

    std::mutex m_scope_mutex;  // guards the scope below
    std::deque<Breadcrumb> m_breadcrumbs;
    base::Json m_user;
};

}  // namespace telemetry
