#pragma once
// Starting the sidecar child, and the dialog shown when its port is taken.

#include <expected>

#include "base/error.hpp"
#include "process/process.hpp"
#include "shell/shell.hpp"

namespace sidecar {

// Why a start gave no child.
struct StartFailure {
    enum class Reason {
        // The sidecar port was taken. The caller releases every lock it holds and then
        // calls show_kelo_conflict_dialog_and_exit: the dialog runs on the main thread,
        // which may be waiting for one of those locks.
        PortTaken,
        // The port was free and the spawn failed with `error`.
        SpawnFailed,
    };
    Reason reason = Reason::SpawnFailed;
    base::IoError error;
};

// Starts the sidecar: the runtime "<resources>/resources/bun" (else "bun" from PATH) with
// "run" and "<resources>/resources/sidecar/dist/index.js", in a process group of its own,
// standard input a pipe held open, with KELO_WS_PORT, KELO_UV_PATH, KELO_RESOURCE_DIR and
// then what the managed ExtraEnvironment gives (the application wires the updater's
// KELO_UPDATE_CONTROL_PORT and KELO_UPDATE_CONTROL_TOKEN, present while the update-control
// service runs). Does not store the child. Needs SidecarState managed (its
// settings give the port). Any thread; takes no lock of SidecarState.
[[nodiscard]] std::expected<process::Child, StartFailure> try_start_sidecar(const shell::App& app);

// try_start_sidecar for a caller that holds no lock of SidecarState: when the port is
// taken it shows the conflict dialog and ends the process. Fails with the spawn's error.
[[nodiscard]] base::IoResult<process::Child> start_sidecar(const shell::App& app);

// The start at set-up: starts the first child and holds it with its start time, or logs
// "Failed to start sidecar: <error>" and emits "sidecar:error" (spawn_failed, fatal); then
// starts the watchdog either way. Main thread, before any other start.
void start_sidecar_and_watchdog(const shell::App& app);

// Shows "Please quit the running Kelo instance first" (in the interface language) in a
// critical dialog titled "Kelowyn" on the main thread, waits until it is dismissed and
// ends the process with exit code 1. From another thread it waits for the main thread,
// so the caller must hold nothing the main thread may wait for. Never returns.
[[noreturn]] void show_kelo_conflict_dialog_and_exit(const shell::App& app);

}  // namespace sidecar
