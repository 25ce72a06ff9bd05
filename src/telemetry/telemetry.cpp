/*
 * Binds one reporting client to the process and routes failures into it. init reads the opt-in,
 * builds the client, publishes it through bind and then installs the process hooks, which find it
 * again through current_client. The binding and the guard share ownership, and releasing the guard
 * withdraws the client before closing it. Fatal failures are captured and flushed on the failing
 * thread before the process dies; survived ones are captured without waiting.
 */
#include "telemetry/telemetry.hpp"

#include <atomic>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <typeinfo>

#include "base/log.hpp"
#include "base/paths.hpp"
#include "telemetry/config.hpp"
#include "telemetry/process_info.hpp"

namespace telemetry {

namespace {

// The process-wide client. Never destroyed, so that exit handlers and threads that
// outlive static destruction still find it.
struct Binding {
    std::mutex mutex;
    std::shared_ptr<Client> client;
};

Binding& binding() {
    // Initialization of a local static is thread-safe, so concurrent first calls still create a
    // single Binding.
    static auto* instance = new Binding();
    return *instance;
}

void bind(std::shared_ptr<Client> client) {
    std::lock_guard lock(binding().mutex);
    binding().client = std::move(client);
}

// Clears the binding only if it still holds this client. When a second init has bound client B,
// releasing the guard of client A leaves B in place.
void unbind(const Client* client) {
    std::lock_guard lock(binding().mutex);
    if (binding().client.get() == client) binding().client.reset();
}

// One fatal report per process: a second failure while the first is being reported
// (in the reporting code itself, say) must not wait for itself.
std::atomic<bool> g_reporting_fatal{false};

void report_fatal(std::string type, std::string value, const char* mechanism) {
    auto client = current_client();
    // The client is tested first, so a failure while reporting is off does not use up the flag.
    // Once set, the flag stays set for the rest of the process.
    if (!client || g_reporting_fatal.exchange(true)) return;
    base::Json exception = {
        {"type", std::move(type)},
        {"value", std::move(value)},
        {"mechanism", {{"type", mechanism}, {"handled", false}}},
        // Left out: current_stacktrace, this function and the hook that called it.
        {"stacktrace", current_stacktrace(2)},
    };
    client->capture_event({{"level", "fatal"}, {"exception", {{"values", base::Json::array({exception})}}}});
    // The process is about to end, so this thread waits here for the sending to finish, up to the
    // shutdown timeout.
    client->flush(client->settings().shutdown_timeout);
}

void on_internal_error(std::string_view message) {
    try {
        report_fatal("InternalError", std::string(message), "internal_error");
    } catch (...) {
    }
}

// A failure the host survived, such as an exception caught where a request entered the
// host: reported as handled, and the process goes on.
void on_reported_error(std::string_view message) {
    // Neither flushes nor touches g_reporting_fatal, so it can run many times and a later fatal
    // failure is still reported.
    auto client = current_client();
    if (!client) return;
    try {
        base::Json exception = {
            {"type", "InternalError"},
            {"value", std::string(message)},
            {"mechanism", {{"type", "report_error"}, {"handled", true}}},
            {"stacktrace", current_stacktrace(2)},
        };
        client->capture_event({{"level", "error"}, {"exception", {{"values", base::Json::array({exception})}}}});
    } catch (...) {
        // The report itself may be what ran out of memory; the failure was logged already.
    }
}

std::terminate_handler g_previous_terminate = nullptr;

[[noreturn]] void on_terminate() {
    try {
        std::string type = "std::terminate";
        std::string value = "terminate called without an active exception";
        // Null when terminate was called with no exception being handled; the defaults above then
        // stand. Otherwise rethrowing gives access to the object: a std::runtime_error("x") yields
        // its demangled type name and the value "x", while a thrown int keeps the type
        // "std::terminate" and changes only the value.
        if (const auto exception = std::current_exception()) {
            try {
                std::rethrow_exception(exception);
            } catch (const std::exception& e) {
                type = demangle(typeid(e).name());
                value = e.what();
            } catch (...) {
                value = "terminate called after throwing an exception of unknown type";
            }
        }
        report_fatal(std::move(type), std::move(value), "terminate");
    } catch (...) {
    }
    // Runs after the report, since the earlier handler normally ends the process. The abort covers
    // a handler that returns, because this function must not.
    if (g_previous_terminate != nullptr) g_previous_terminate();
    std::abort();
}

void flush_at_exit() {
    if (auto client = current_client()) client->flush(client->settings().shutdown_timeout);
}

void install_process_hooks() {
    static std::once_flag once;
    // Once per process, even if init runs again with another client. A second set_terminate would
    // return on_terminate itself as the previous handler, and the chained call would then recurse
    // without end.
    std::call_once(once, [] {
        base::set_internal_error_hook(on_internal_error);
        base::set_error_report_hook(on_reported_error);
        g_previous_terminate = std::set_terminate(on_terminate);
        std::atexit(flush_at_exit);
        base::add_exit_hook(flush_at_exit);
    });
}

}  // namespace

ClientGuard::ClientGuard(std::shared_ptr<Client> client) : m_client(std::move(client)) {}

ClientGuard::~ClientGuard() { release(); }

// Leaves the source without a client, so its destructor does nothing and the client is closed by
// one guard only.
ClientGuard::ClientGuard(ClientGuard&& other) noexcept : m_client(std::move(other.m_client)) {}

ClientGuard& ClientGuard::operator=(ClientGuard&& other) noexcept {
    if (this != &other) {
        // Closes the client held so far, which can block for its shutdown timeout. Without the
        // self-assignment test this would close the very client being kept.
        release();
        m_client = std::move(other.m_client);
    }
    return *this;
}

void ClientGuard::release() {
    if (!m_client) return;
    // Unbinding comes first, so new reports no longer find a client that is closing. Threads that
    // already fetched it keep it alive through their own shared_ptr.
    unbind(m_client.get());
    m_client->close(m_client->settings().shutdown_timeout);
    m_client.reset();
}

std::optional<ClientGuard> init() { return init(InitOptions{}); }

std::optional<ClientGuard> init(const InitOptions& options) {
    const auto home = options.home ? options.home : base::home_dir();
    if (!home) return std::nullopt;
    // Checked before anything is created: without an opt-in there is no client, no binding and no
    // hook.
    auto config = read_opt_in(*home);
    if (!config) return std::nullopt;

    ClientSettings settings = ClientSettings::defaults();
    if (options.dsn) settings.dsn = *options.dsn;
    auto dsn = Dsn::parse(settings.dsn);
    if (!dsn) return std::nullopt;

    auto client = std::make_shared<Client>(settings, std::move(*dsn));
    // Set before bind, so no report made through the binding can go out without the user id.
    if (config->anon_id) client->set_user({{"id", *config->anon_id}});
    bind(client);
    install_process_hooks();
    base::log("[telemetry] Sentry initialized (release=" + settings.release + ")");
    return ClientGuard(std::move(client));
}

// The copy keeps the client alive for the caller after the lock is gone, so a long flush on one
// thread does not block lookups on others.
std::shared_ptr<Client> current_client() {
    std::lock_guard lock(binding().mutex);
    return binding().client;
}

void add_breadcrumb(Breadcrumb breadcrumb) {
    if (auto client = current_client()) client->add_breadcrumb(std::move(breadcrumb));
}

std::string capture_event(Event event) {
    if (auto client = current_client()) return client->capture_event(std::move(event), 1);
    return {};
}

}  // namespace telemetry
