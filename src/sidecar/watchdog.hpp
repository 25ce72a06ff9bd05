#pragma once
// The watchdog: a thread that looks at the sidecar child every period, removes what an
// ended child left in its group, reports early crashes as "sidecar:error" and restarts
// the child unless early crashes repeat or the processor cannot run the runtime.

#include <optional>
#include <string>

#include "base/json.hpp"
#include "shell/shell.hpp"

namespace sidecar {

inline constexpr const char* kSidecarErrorEvent = "sidecar:error";

// Payload of "sidecar:error": {"kind": ..., "fatal": ..., "exit_code": ...}.
struct SidecarError {
    // "spawn_failed", "startup_crash" or "cpu_unsupported".
    std::string kind;
    // True when nothing will start the sidecar again on its own.
    bool fatal = false;
    // The child's exit code when it ended by exiting; null when a signal ended it and for "spawn_failed".
    std::optional<int> exit_code;
};

void to_json(base::Json& json, const SidecarError& error);

// Emits "sidecar:error" to every window.
void emit_sidecar_error(const shell::App& app, const SidecarError& error);

// Starts the watchdog thread unless one runs (watchdog_running is set by an exchange).
// Any thread.
void start_watchdog(const shell::App& app);

// Clears watchdog_running.
void mark_watchdog_stopped(const shell::App& app);

// The body of the watchdog thread. Ends on shut-down, after giving up on early crashes
// and after a failed restart, clearing watchdog_running each time.
void watchdog_loop(shell::App app);

// "exit status: 1 (wait status 256)", "signal: 4 (wait status 4)".
std::string describe_wait_status(int status);

}  // namespace sidecar
