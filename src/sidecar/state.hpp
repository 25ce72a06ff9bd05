#pragma once
// The managed state of the sidecar child and the operations that stop, recover and
// restart it.

#include <atomic>
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>

#include "sidecar/settings.hpp"
#include "process/process.hpp"
#include "shell/shell.hpp"

namespace sidecar {

using process::SidecarProcess;
using process::SteadyTime;

// One instance for the life of the process, managed before the application is built.
//
// Locks are taken in the order process_mutex, start_mutex, startup_crashes_mutex, never
// the other way round. process_mutex is held across the waits of a stop and of the port
// release, so callers on the main thread (the two commands) wait meanwhile. The flags are
// read without a lock; whoever acts on them under process_mutex tests them again there.
class SidecarState final {
public:
    explicit SidecarState(SidecarSettings settings = {}) : m_settings(settings) {}

    const SidecarSettings& settings() const { return m_settings; }

    // Stops the child for good: sets shutting_down, clears update_install_in_progress,
    // and stops a held child (SIGTERM to its group, SIGKILL after the stop timeout). A
    // failed stop is logged as "Sidecar shutdown failed: <message>"; the handle is dropped
    // either way. A repeated call finds no child and returns at once. Any thread.
    void initiate_shutdown();

    // Sets update_install_in_progress (only the recovery or a restart of the application
    // clears it), stops a held child and waits until the port can be bound. Fails with
    // "application shutdown is in progress", the stop's message (the handle is kept) or the
    // port release's message. Any thread.
    std::expected<void, std::string> stop_for_update_install();

    // After a failed install: resets the early-crash counter and the start time, stops a
    // held child at once (no grace), waits for the port, starts a new child, clears
    // update_install_in_progress and starts the watchdog when none runs. A failed start
    // still clears the flag and starts the watchdog, and returns the start's message.
    // Shows the conflict dialog and ends the process when the port is taken at the start.
    std::expected<void, std::string> recover_after_update_install_failure(const shell::App& app);

    // Starts a child unless shutting down, an install is in progress or a child is held:
    // true when one was started, false when there was nothing to do, else the start's
    // message. Leaves the early-crash counter alone.
    std::expected<bool, std::string> restart_if_allowed(const shell::App& app);

    // Discards a held child (its pipe end closes; it is neither signalled nor waited for),
    // holds `child` instead and records now as its start.
    void store_child(SidecarProcess child);

    // store_child for a caller that already holds process_mutex.
    void hold_locked(SidecarProcess child);

    // Guarded by process_mutex: the child while the host holds it.
    std::mutex process_mutex;
    std::optional<SidecarProcess> process;

    // Guarded by start_mutex: when the held child was started.
    std::mutex start_mutex;
    std::optional<SteadyTime> start;

    // Guarded by startup_crashes_mutex: early crashes in a row.
    std::mutex startup_crashes_mutex;
    std::uint32_t startup_crashes = 0;

    std::atomic<bool> shutting_down{false};
    std::atomic<bool> update_install_in_progress{false};
    std::atomic<bool> watchdog_running{false};

private:
    const SidecarSettings m_settings;
};

// Polls every poll interval, the first try at once, until a listener can be opened on
// the sidecar port; after the deadline fails with
// "sidecar port <port> is unavailable after shutdown: <bind error>".
std::expected<void, std::string> wait_for_sidecar_port_release(const SidecarSettings& settings);

}  // namespace sidecar
