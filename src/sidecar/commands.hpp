#pragma once
// The sidecar commands of the web user interface. Both run within the dispatch call on
// the main thread.

#include <expected>
#include <memory>
#include <string>

#include "base/json.hpp"
#include "sidecar/state.hpp"
#include "shell/shell.hpp"

namespace sidecar {

// Reply of get_sidecar_status: {"running", "updateInstallInProgress", "watchdogRunning"}.
struct SidecarStatus {
    bool running = false;
    bool update_install_in_progress = false;
    bool watchdog_running = false;
};

void to_json(base::Json& json, const SidecarStatus& status);

// Starts the sidecar again when it is gone: replies at once and changes nothing while
// the child runs; otherwise removes what the ended child left in its group, starts a
// new child, resets the early-crash counter and starts the watchdog when none runs.
// Rejects with "application shutdown is in progress", "sidecar update installation is in
// progress" or the start's error. Shows the conflict dialog and ends the process when
// the port is taken.
[[nodiscard]] std::expected<void, std::string> restart_sidecar(shell::App app);

// Whether a held child still runs, and the two flags.
SidecarStatus get_sidecar_status(std::shared_ptr<SidecarState> state);

}  // namespace sidecar
