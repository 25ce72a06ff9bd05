#pragma once
// Opt-in error reporting. `init` starts the reporting client when the user opted in
// through ~/.kelo/config.json; the functions below report through that client and
// do nothing while reporting is off.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "telemetry/client.hpp"
#include "telemetry/scrub.hpp"

namespace telemetry {

// Keeps the reporting client for as long as it lives. The host keeps it until the
// process ends: the client then sends what is queued, for at most the shut-down
// timeout, from an exit handler. Destroying a guard does the same at once and stops
// the client.
class ClientGuard {
public:
    explicit ClientGuard(std::shared_ptr<Client> client);
    ~ClientGuard();
    ClientGuard(ClientGuard&& other) noexcept;
    ClientGuard& operator=(ClientGuard&& other) noexcept;
    ClientGuard(const ClientGuard&) = delete;
    ClientGuard& operator=(const ClientGuard&) = delete;

    Client& client() const { return *m_client; }
    const std::shared_ptr<Client>& shared_client() const { return m_client; }

private:
    void release();
    std::shared_ptr<Client> m_client;
};

// Replacements for tests.
struct InitOptions {
    std::optional<std::filesystem::path> home;  // instead of the user's home directory
    std::optional<std::string> dsn;             // instead of the compiled-in DSN
};

// Starts error reporting when ~/.kelo/config.json has "telemetry" with
// "crash_reports" true: starts the client with ClientSettings::defaults(), sets the
// user id to "anon_id" when given, turns internal errors and std::terminate into
// reports that are sent before the process ends, and writes
// "[telemetry] Sentry initialized (release=<release>)". Returns nothing, and writes
// nothing, when the home directory, the file or a valid opt-in is missing.
// Call once, on the main thread, before anything else that can fail.
std::optional<ClientGuard> init();
std::optional<ClientGuard> init(const InitOptions& options);

// The running client, or null while reporting is off. Safe from any thread.
std::shared_ptr<Client> current_client();

// Records a breadcrumb with the running client (scrubbed, at most 100 kept); does
// nothing while reporting is off. Safe from any thread.
void add_breadcrumb(Breadcrumb breadcrumb);

// Reports an event with the running client; returns its id, or "" when nothing was
// queued. Safe from any thread.
std::string capture_event(Event event);

}  // namespace telemetry
