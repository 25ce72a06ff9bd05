#include "sidecar/commands.hpp"

namespace sidecar {

void to_json(base::Json& json, const SidecarStatus& status) {
    json = base::Json::object();
    json["running"] = status.running;
    json["updateInstallInProgress"] = status.update_install_in_progress;
    json["watchdogRunning"] = status.watchdog_running;
}

std::expected<void, std::string> restart_sidecar(shell::App app) {
    return app.state<SidecarState>()->restart_unless_running(app);
}

SidecarStatus get_sidecar_status(std::shared_ptr<SidecarState> state) {
    SidecarStatus status;
    status.running = state->child_running();
    status.update_install_in_progress = state->update_install_in_progress();
    status.watchdog_running = state->watchdog_running();
    return status;
}

}  // namespace sidecar
