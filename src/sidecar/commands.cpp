#include "sidecar/commands.hpp"

#include "sidecar/start.hpp"
#include "sidecar/watchdog.hpp"

namespace sidecar {

namespace {

std::expected<void, std::string> refuse_while_busy(const SidecarState& state) {
    if (state.shutting_down) return std::unexpected(std::string("application shutdown is in progress"));
    if (state.update_install_in_progress) {
        return std::unexpected(std::string("sidecar update installation is in progress"));
    }
    return {};
}

}  // namespace

void to_json(base::Json& json, const SidecarStatus& status) {
    json = base::Json::object();
    json["running"] = status.running;
    json["updateInstallInProgress"] = status.update_install_in_progress;
    json["watchdogRunning"] = status.watchdog_running;
}

std::expected<void, std::string> restart_sidecar(shell::App app) {
    const auto state = app.state<SidecarState>();
    if (auto allowed = refuse_while_busy(*state); !allowed) return allowed;
    {
        std::lock_guard lock(state->process_mutex);
        if (auto allowed = refuse_while_busy(*state); !allowed) return allowed;
        if (state->process) {
            const auto ended = state->process->try_wait();
            if (ended && !*ended) return {};
            process::cleanup_process_group(state->process->pid(), state->settings().leftover_timeout,
                                                   "exited sidecar leftover", state->settings().poll_interval);
        }
        state->process.reset();
        auto child = try_start_sidecar(app);
        if (child) {
            state->hold_locked(std::move(*child));
            {
                std::lock_guard crashes_lock(state->startup_crashes_mutex);
                state->startup_crashes = 0;
            }
            start_watchdog(app);
            return {};
        }
        if (!child.error().port_taken) return std::unexpected(child.error().error.message);
    }
    show_kelo_conflict_dialog_and_exit(app);
}

SidecarStatus get_sidecar_status(std::shared_ptr<SidecarState> state) {
    SidecarStatus status;
    {
        std::lock_guard lock(state->process_mutex);
        if (state->process) {
            const auto ended = state->process->try_wait();
            status.running = ended && !*ended;
        }
    }
    status.update_install_in_progress = state->update_install_in_progress;
    status.watchdog_running = state->watchdog_running;
    return status;
}

}  // namespace sidecar
