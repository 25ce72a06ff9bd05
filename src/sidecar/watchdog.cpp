#include "sidecar/watchdog.hpp"

#include <signal.h>
#include <sys/wait.h>

#include <thread>

#include "base/log.hpp"
#include "base/thread.hpp"
#include "sidecar/state.hpp"

namespace sidecar {

namespace {

// Restarts allowed for early crashes in a row; the next one gives up.
constexpr std::uint32_t kEarlyCrashRestarts = 2;

struct EndedChild {
    pid_t pid = 0;
    int status = 0;
    std::optional<SteadyTime> ended_at;
};

// Takes an ended child out of the state. Nothing while it runs, while no child is held,
// or while shut-down or an install owns the sidecar.
std::optional<EndedChild> take_ended_child(SidecarState& state) {
    std::lock_guard lock(state.process_mutex);
    if (state.shutting_down || state.update_install_in_progress || !state.process) return std::nullopt;
    const auto ended = state.process->try_wait();
    if (!ended || !*ended) return std::nullopt;
    EndedChild child{state.process->pid(), **ended, state.process->ended_at()};
    base::log("Sidecar exited unexpectedly: " + describe_wait_status(child.status));
    state.process.reset();
    return child;
}

// How long the child ran: from its recorded start to the moment it ended. An unknown
// start counts as a long run.
bool ended_early(SidecarState& state, const EndedChild& child) {
    std::lock_guard lock(state.start_mutex);
    if (!state.start || !child.ended_at) return false;
    return *child.ended_at - *state.start < state.settings().early_crash_window;
}

// Returns false when the watchdog must end.
bool restart(const shell::App& app, SidecarState& state) {
    base::log("Restarting sidecar...");
    const auto restarted = state.restart_if_allowed(app);
    if (restarted) {
        if (*restarted) base::log("Sidecar restarted successfully");
        return true;
    }
    base::log("Failed to restart sidecar: " + restarted.error());
    emit_sidecar_error(app, SidecarError{"spawn_failed", true, std::nullopt});
    mark_watchdog_stopped(app);
    return false;
}

// Returns false when the watchdog gives up.
bool handle_end(const shell::App& app, SidecarState& state, const EndedChild& child) {
    if (!ended_early(state, child)) {
        {
            std::lock_guard lock(state.startup_crashes_mutex);
            state.startup_crashes = 0;
        }
        return restart(app, state);
    }
    const int signal = child.status & 0x7f;
    const std::optional<int> exit_code = signal == 0 ? std::optional((child.status >> 8) & 0xff) : std::nullopt;
    const std::string kind = signal == SIGILL ? "cpu_unsupported" : "startup_crash";
    std::uint32_t crashes;
    {
        std::lock_guard lock(state.startup_crashes_mutex);
        crashes = ++state.startup_crashes;
    }
    if (signal != SIGILL && crashes <= kEarlyCrashRestarts) {
        emit_sidecar_error(app, SidecarError{kind, false, exit_code});
        return restart(app, state);
    }
    base::log("Sidecar startup failed " + std::to_string(crashes) + " time(s) (kind: " + kind + "), giving up");
    emit_sidecar_error(app, SidecarError{kind, true, exit_code});
    state.watchdog_running = false;
    return false;
}

}  // namespace

void to_json(base::Json& json, const SidecarError& error) {
    json = base::Json::object();
    json["kind"] = error.kind;
    json["fatal"] = error.fatal;
    json["exit_code"] = error.exit_code ? base::Json(*error.exit_code) : base::Json(nullptr);
}

void emit_sidecar_error(const shell::App& app, const SidecarError& error) { app.emit(kSidecarErrorEvent, error); }

void start_watchdog(const shell::App& app) {
    if (app.state<SidecarState>()->watchdog_running.exchange(true)) return;
    base::start_detached("", [app] { watchdog_loop(app); });
}

void mark_watchdog_stopped(const shell::App& app) { app.state<SidecarState>()->watchdog_running = false; }

void watchdog_loop(shell::App app) {
    const auto state = app.state<SidecarState>();
    while (true) {
        std::this_thread::sleep_for(state->settings().watchdog_period);
        if (state->shutting_down) {
            base::log("Watchdog: shutdown in progress, exiting watchdog thread");
            state->watchdog_running = false;
            return;
        }
        if (state->update_install_in_progress) continue;
        const auto ended = take_ended_child(*state);
        if (!ended) continue;
        process::cleanup_process_group(ended->pid, state->settings().leftover_timeout,
                                               "exited sidecar leftover", state->settings().poll_interval);
        if (!handle_end(app, *state, *ended)) return;
    }
}

std::string describe_wait_status(int status) {
    std::string text;
    if (WIFEXITED(status)) {
        text = "exit status: " + std::to_string(WEXITSTATUS(status));
    } else if (WIFSIGNALED(status)) {
        text = "signal: " + std::to_string(WTERMSIG(status));
    } else {
        text = "unknown";
    }
    return text + " (wait status " + std::to_string(status) + ")";
}

}  // namespace sidecar
