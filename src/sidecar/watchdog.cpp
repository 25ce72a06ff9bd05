/*
 * Checks once per period whether the sidecar child has ended, then restarts it or gives up. An
 * ended child goes from the loop through the removal of its group's leftovers to handle_end, whose
 * false result ends the thread. start_watchdog claims the running flag before the thread exists,
 * and each way out of the loop clears it, so that a later start can claim it again.
 */
#include "sidecar/watchdog.hpp"

#include <signal.h>
#include <sys/wait.h>

#include "base/log.hpp"
#include "base/thread.hpp"
#include "sidecar/state.hpp"

namespace sidecar {

namespace {

// Restarts allowed for early crashes in a row; the next one gives up.
constexpr std::uint32_t kEarlyCrashRestarts = 2;

// Sleeps one check period on the state's clock. A shut-down cuts the sleep short; the
// caller then finds the flag set.
void wait_for_next_check(const SidecarState& state) {
    const SteadyTime due = state.clock().steady_now() + state.settings().watchdog_period;
    // The time left is worked out anew on each pass, so a sleep that returns early doesn't shorten
    // the period.
    while (!state.shutting_down()) {
        const SteadyTime now = state.clock().steady_now();
        if (now >= due) return;
        state.sleeper().sleep_for(due - now);
    }
}

// Returns false when the watchdog must end.
bool restart(const shell::App& app, SidecarState& state) {
    base::log("Restarting sidecar...");
    const auto restarted = state.restart_if_allowed(app);
    if (restarted) {
        // False inside a success means nothing was started, for instance because an install began
        // meanwhile; the watchdog keeps running then.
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
    // A long run clears the count, so only early crashes in a row add up.
    if (!state.ended_early(child)) {
        state.reset_startup_crashes();
        return restart(app, state);
    }
    // The low seven bits hold the signal, the next byte the exit code: 256 gives signal 0 and code
    // 1, while 4 gives SIGILL and no code.
    const int signal = child.status & 0x7f;
    const std::optional<int> exit_code = signal == 0 ? std::optional((child.status >> 8) & 0xff) : std::nullopt;
    const std::string kind = signal == SIGILL ? "cpu_unsupported" : "startup_crash";
    const std::uint32_t crashes = state.count_startup_crash();
    // The count includes this crash: the first and second restart, the third gives up. SIGILL
    // gives up at once.
    if (signal != SIGILL && crashes <= kEarlyCrashRestarts) {
        emit_sidecar_error(app, SidecarError{kind, false, exit_code});
        return restart(app, state);
    }
    base::log("Sidecar startup failed " + std::to_string(crashes) + " time(s) (kind: " + kind + "), giving up");
    emit_sidecar_error(app, SidecarError{kind, true, exit_code});
    state.mark_watchdog_stopped();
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
    if (!app.state<SidecarState>()->claim_watchdog()) return;
    base::start_detached("", [app] { watchdog_loop(app); });
}

void mark_watchdog_stopped(const shell::App& app) { app.state<SidecarState>()->mark_watchdog_stopped(); }

void watchdog_loop(shell::App app) {
    const auto state = app.state<SidecarState>();
    while (true) {
        wait_for_next_check(*state);
        if (state->shutting_down()) {
            base::log("Watchdog: shutdown in progress, exiting watchdog thread");
            state->mark_watchdog_stopped();
            return;
        }
        // An install stops the child on purpose, so its end must not be taken for a crash.
        if (state->update_install_in_progress()) continue;
        const auto ended = state->take_ended_child();
        if (!ended) continue;
        // Comes before handle_end, which may already start the next child.
        state->clean_up_leftover_group(ended->pid);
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
