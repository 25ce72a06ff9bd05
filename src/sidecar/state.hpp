#pragma once
// The managed state of the sidecar child and the operations that start, stop, recover
// and restart it.

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/clock.hpp"
#include "process/process.hpp"
#include "shell/shell.hpp"
#include "sidecar/settings.hpp"

namespace sidecar {

using SidecarProcess = process::Child;
using process::SteadyTime;

// A child the watchdog found ended and took out of the state.
struct EndedChild {
    pid_t pid = 0;
    // The raw wait status.
    int status = 0;
    // When it ended, on the state's clock.
    std::optional<SteadyTime> ended_at;
};

// One instance for the life of the process, managed before the application is built.
// Every method is safe from any thread.
//
// Three locks guard the fields, taken in the order process, start, startup_crashes and
// never the other way round. The process lock is held across the waits of a stop and of
// the port release, so callers on the main thread (the two commands) wait meanwhile. The
// three flags are read without a lock; whoever acts on them under the process lock tests
// them again there.
class SidecarState final {
public:
    // `clock` and `sleeper` time every wait of the sidecar's control and the watchdog.
    explicit SidecarState(SidecarSettings settings = {},
                          std::shared_ptr<const base::Clock> clock = base::Clock::shared_system(),
                          std::shared_ptr<base::Sleeper> sleeper = std::make_shared<base::RealSleeper>());

    const SidecarSettings& settings() const { return m_settings; }
    const base::Clock& clock() const { return *m_clock; }
    const std::shared_ptr<const base::Clock>& shared_clock() const { return m_clock; }
    base::Sleeper& sleeper() const { return *m_sleeper; }
    // The clock, sleeper and poll interval for the waits of the process module.
    process::Pacing pacing() const;

    // Removes what an ended child left in its group (process::cleanup_process_group as
    // "exited sidecar leftover", with the settings' leftover and killed-group timeouts).
    void clean_up_leftover_group(pid_t group) const;

    bool shutting_down() const { return m_shutting_down; }
    bool update_install_in_progress() const { return m_update_install_in_progress; }
    bool watchdog_running() const { return m_watchdog_running; }

    // Sets watchdog_running; false when it was set already, that is, a watchdog runs.
    [[nodiscard]] bool claim_watchdog();
    // Clears watchdog_running.
    void mark_watchdog_stopped();

    // Stops the child for good: sets shutting_down, clears update_install_in_progress,
    // ends every sleep of the watchdog, and stops a held child (SIGTERM to its group,
    // SIGKILL after the stop timeout, SIGKILL for what is left of the group). A failed stop
    // is logged as "Sidecar shutdown failed: <message>"; the handle is dropped either way.
    // A repeated call finds no child and returns at once.
    void initiate_shutdown();

    // Sets update_install_in_progress (only the recovery or a restart of the application
    // clears it), stops a held child and waits until the port can be bound. Fails with
    // "application shutdown is in progress", the stop's message (the handle is kept), the
    // port release's message, or "internal error: " and the text of an exception on the
    // way, after which the flag stays set for the recovery to clear.
    [[nodiscard]] std::expected<void, std::string> stop_for_update_install();

    // After a failed install: resets the early-crash counter and the start time, stops a
    // held child at once (no grace), waits for the port, starts a new child, clears
    // update_install_in_progress and starts the watchdog when none runs. A failed start
    // still clears the flag and starts the watchdog, and returns the start's message; so
    // does an exception on the way, as "internal error: " and its text, so that the
    // sidecar is never kept out for the rest of the run ("restart_sidecar" can start it).
    // Shows the conflict dialog and ends the process when the port is taken at the start.
    [[nodiscard]] std::expected<void, std::string> recover_after_update_install_failure(const shell::App& app);

    // Starts a child unless shutting down, an install is in progress or a child is held:
    // true when one was started, false when there was nothing to do, else the start's
    // message. Leaves the early-crash counter alone. Shows the conflict dialog and ends
    // the process when the port is taken.
    [[nodiscard]] std::expected<bool, std::string> restart_if_allowed(const shell::App& app);

    // What the command restart_sidecar does: nothing while a held child runs; otherwise
    // removes what the ended child left in its group, starts a new child, resets the
    // early-crash counter and starts the watchdog when none runs. Fails with "application
    // shutdown is in progress", "sidecar update installation is in progress" or the
    // start's message. Shows the conflict dialog and ends the process when the port is
    // taken.
    [[nodiscard]] std::expected<void, std::string> restart_unless_running(const shell::App& app);

    // Discards a held child (its pipe end closes; it is neither signalled nor waited for),
    // holds `child` instead and records now as its start.
    void store_child(SidecarProcess child);

    // True when a child is held and has not ended; a failing question counts as ended.
    bool child_running();
    // The held child's process id.
    std::optional<pid_t> child_pid();

    // For the watchdog: when the held child has ended (and neither a shut-down nor an
    // install owns the sidecar), logs "Sidecar exited unexpectedly: <status>", drops the
    // handle and returns what is known of the child.
    std::optional<EndedChild> take_ended_child();
    // True when `child` ended within the early-crash window of its recorded start. An
    // unknown start counts as a long run.
    bool ended_early(const EndedChild& child);

    // Adds an early crash to the count and returns the new count.
    std::uint32_t count_startup_crash();
    void reset_startup_crashes();
    std::uint32_t startup_crashes();
    // When the held child was started; nothing before the first start and after a
    // recovery began.
    std::optional<SteadyTime> start_time();

private:
    // Holds `child` and records now as its start. Needs the process lock.
    void hold_locked(SidecarProcess child);
    // Stops the held child. Needs the process lock.
    [[nodiscard]] std::expected<void, std::string> stop_locked(process::TerminationMode mode);
    [[nodiscard]] std::expected<void, std::string> refuse_while_busy() const;
    // The steps of the stop for an install and of the recovery, which may throw.
    [[nodiscard]] std::expected<void, std::string> stop_for_install();
    [[nodiscard]] std::expected<void, std::string> recover(const shell::App& app);

    const SidecarSettings m_settings;
    const std::shared_ptr<const base::Clock> m_clock;
    const std::shared_ptr<base::Sleeper> m_sleeper;

    // Guarded by m_process_mutex: the child while the host holds it.
    std::mutex m_process_mutex;
    std::optional<SidecarProcess> m_process;

    // Guarded by m_start_mutex: when the held child was started.
    std::mutex m_start_mutex;
    std::optional<SteadyTime> m_start;

    // Guarded by m_startup_crashes_mutex: early crashes in a row.
    std::mutex m_startup_crashes_mutex;
    std::uint32_t m_startup_crashes = 0;

    std::atomic<bool> m_shutting_down{false};
    std::atomic<bool> m_update_install_in_progress{false};
    std::atomic<bool> m_watchdog_running{false};
};

// Polls every poll interval, the first try at once, until a listener can be opened on
// the sidecar port; after the deadline fails with
// "sidecar port <port> is unavailable after shutdown: <bind error>".
[[nodiscard]] std::expected<void, std::string> wait_for_sidecar_port_release(const SidecarSettings& settings,
                                                                            const process::Pacing& pacing = {});

}  // namespace sidecar
