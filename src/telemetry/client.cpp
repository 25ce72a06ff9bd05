/*
 * Turns a captured error into a queued report. An event goes through sampling, a check that the
 * scrub rules load, completion from settings and scope, scrubbing, and wrapping in an envelope for
 * the transport, which does the sending. Envelopes from the web user interface skip sampling and
 * completion and go through relayed_envelope instead. Threads share the user and the breadcrumbs
 * under m_scope_mutex; the contexts and host name are computed once in the constructor and only
 * read afterwards, so they need no lock.
 */
#include "telemetry/client.hpp"

#include <chrono>
#include <cstdio>
#include <random>

#include "base/clock.hpp"
#include "base/log.hpp"
#include "telemetry/envelope.hpp"
#include "telemetry/process_info.hpp"
#include "telemetry/protocol.hpp"
#include "telemetry/relay.hpp"
#include "telemetry/scrub.hpp"
#include "telemetry/transport.hpp"

namespace telemetry {

namespace {

// One engine per thread, so concurrent captures draw numbers without a lock. The seed joins two
// draws because random_device yields 32 bits at a time.
std::mt19937_64& random_engine() {
    thread_local std::mt19937_64 engine{[] {
        std::random_device device;
        return (static_cast<std::uint64_t>(device()) << 32) ^ device();
    }()};
    return engine;
}

// A version-4 UUID as 32 lowercase hexadecimal digits, the protocol's event id.
std::string new_event_id() {
    std::uint64_t high = random_engine()();
    std::uint64_t low = random_engine()();
    // Bits 12 to 15 of the high half print as the 13th digit, which becomes 4, the version. The
    // top two bits of the low half become binary 10, so the 17th digit is 8, 9, a or b.
    high = (high & ~0xF000ull) | 0x4000ull;
    low = (low & ~(0xC000ull << 48)) | (0x8000ull << 48);
    char text[33];
    std::snprintf(text, sizeof text, "%016llx%016llx", static_cast<unsigned long long>(high),
                  static_cast<unsigned long long>(low));
    return text;
}

std::string now_text() { return base::format_utc_millis(std::chrono::system_clock::now()); }

// Tests only that a stacktrace object is present; an empty one counts too.
bool has_frames(const base::Json& holder) {
    if (!holder.is_object()) return false;
    auto stacktrace = holder.find("stacktrace");
    return stacktrace != holder.end() && stacktrace->is_object();
}

bool has_any_stacktrace(const base::Json& event) {
    if (has_frames(event)) return true;
    for (const char* key : {"exception", "threads"}) {
        if (const base::Json* list = event_list(event, key)) {
            for (const auto& entry : *list) {
                if (has_frames(entry)) return true;
            }
        }
    }
    return false;
}

// A key that is present with a null value counts as set and is kept.
void set_if_absent(Event& event, const char* key, base::Json value) {
    if (!event.contains(key)) event[key] = std::move(value);
}

}  // namespace

// The client sends to the Dsn given to its constructor; it does not parse the dsn text set here.
ClientSettings ClientSettings::defaults() {
    ClientSettings settings;
    settings.dsn = KELO_TELEMETRY_DSN;
    settings.release = KELO_TELEMETRY_RELEASE;
    settings.environment = "production";
    return settings;
}

Client::Client(ClientSettings settings, Dsn dsn)
    : m_settings(std::move(settings)),
      m_dsn(std::move(dsn)),
      m_contexts(default_contexts()),
      m_host_name(host_name()),
      m_user(base::Json::object()) {
    TransportOptions options;
    // Reads the member, since the parameter has been moved from by now.
    options.url = m_dsn.envelope_url();
    const std::string client = std::string(client_name) + "/" + KELO_TELEMETRY_VERSION;
    options.auth_header = m_dsn.auth_header(client);
    options.user_agent = client;
    m_transport = Transport::start(std::move(options));
}

// A zero timeout leaves no time for queued reports, so an owner that wants them sent calls flush()
// or close() with a longer one first.
Client::~Client() { m_transport->close(std::chrono::milliseconds(0)); }

void Client::complete(Event& event, std::size_t skip_frames) {
    set_if_absent(event, "event_id", new_event_id());
    set_if_absent(event, "timestamp", now_text());
    set_if_absent(event, "platform", "native");
    set_if_absent(event, "level", "error");
    set_if_absent(event, "release", m_settings.release);
    set_if_absent(event, "environment", m_settings.environment);
    if (!m_host_name.empty()) set_if_absent(event, "server_name", m_host_name);
    // Unlike the fields above, this replaces a value the event brought along.
    event["sdk"] = {{"name", client_name}, {"version", KELO_TELEMETRY_VERSION}};
    {
        std::lock_guard lock(m_scope_mutex);
        if (!m_user.empty()) set_if_absent(event, "user", m_user);
        if (!m_breadcrumbs.empty()) {
            base::Json values = base::Json::array();
            for (const auto& breadcrumb : m_breadcrumbs) values.push_back(breadcrumb);
            set_if_absent(event, "breadcrumbs", {{"values", std::move(values)}});
        }
    }
    if (!event.contains("contexts") || !event["contexts"].is_object()) event["contexts"] = base::Json::object();
    // Merged by name only: a context the event already has stays whole, without gaining missing
    // fields.
    for (const auto& [name, context] : m_contexts.items()) set_if_absent(event["contexts"], name.c_str(), context);
    if (m_settings.attach_stacktrace && !has_any_stacktrace(event)) {
        if (!event.contains("threads") || !event["threads"].is_object()) event["threads"] = base::Json::object();
        auto& threads = event["threads"];
        if (!threads.contains("values") || !threads["values"].is_array()) threads["values"] = base::Json::array();
        // Two more frames are this function and capture_event.
        threads["values"].push_back(current_thread(skip_frames + 2));
    }
}

std::string Client::capture_event(Event event, std::size_t skip_frames) {
    try {
        // The draw lies in [0, 1): at a rate of 0.25, a draw of 0.1 is kept and 0.25 is dropped. A
        // rate of 0 drops everything.
        if (m_settings.sample_rate < 1.0 &&
            std::uniform_real_distribution<double>(0.0, 1.0)(random_engine()) >= m_settings.sample_rate) {
            return {};
        }
        // A report that cannot be scrubbed is not sent at all.
        if (auto rules = load_scrub_rules(); !rules) {
            base::log("[telemetry] report dropped: " + rules.error());
            return {};
        }
        if (!event.is_object()) event = base::Json::object();
        // Completion comes before scrubbing so that the added user, breadcrumbs and host name are
        // scrubbed as well.
        complete(event, skip_frames);
        event = scrub_event(std::move(event));
        const std::string event_id = event["event_id"].is_string() ? event["event_id"].get<std::string>() : "";

        Envelope envelope;
        envelope.header = {{"event_id", event_id}, {"sent_at", now_text()}, {"dsn", m_dsn.to_string()}};
        envelope.items.push_back({{{"type", "event"}, {"content_type", "application/json"}},
                                  base::to_json_compact(event)});
        return m_transport->send(envelope.serialize()) ? event_id : std::string();
    } catch (...) {
        // Running out of memory while building a report must not take the caller down.
        return {};
    }
}

void Client::add_breadcrumb(Breadcrumb breadcrumb) {
    try {
        if (!breadcrumb.is_object()) return;
        set_if_absent(breadcrumb, "timestamp", now_text());
        breadcrumb = scrub_breadcrumb_hook(std::move(breadcrumb));
        // Locked only after scrubbing, so captures on other threads don't wait for it. With a
        // limit of 100, the 101st breadcrumb pushes out the first; with 0 none is kept.
        std::lock_guard lock(m_scope_mutex);
        m_breadcrumbs.push_back(std::move(breadcrumb));
        while (m_breadcrumbs.size() > m_settings.max_breadcrumbs) m_breadcrumbs.pop_front();
    } catch (...) {
    }
}

// An empty object clears the user, as complete() then adds none. A user already in an event takes
// precedence.
void Client::set_user(base::Json user) {
    std::lock_guard lock(m_scope_mutex);
    m_user = std::move(user);
}

std::expected<void, std::string> Client::capture_envelope(std::string_view text) {
    try {
        auto out = relayed_envelope(text, m_dsn);
        if (!out) {
            // Loading the rules again tells the two failures apart: only missing rules are logged,
            // while malformed text is just returned as an error.
            if (auto rules = load_scrub_rules(); !rules) base::log("[telemetry] report dropped: " + rules.error());
            return std::unexpected(out.error());
        }
        // The result may hold no envelope; nothing is queued then and the call still succeeds.
        if (*out) m_transport->send(std::move(**out));
        return {};
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

bool Client::flush(std::chrono::milliseconds timeout) { return m_transport->flush(timeout); }

void Client::close(std::chrono::milliseconds timeout) { m_transport->close(timeout); }

}  // namespace telemetry
