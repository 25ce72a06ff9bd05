#include "sidecar/state.hpp"

#include <thread>

#include "base/log.hpp"
#include "sidecar/start.hpp"
#include "sidecar/watchdog.hpp"
#include "process/port.hpp"

namespace sidecar {

namespace {

const char* const kShuttingDown = "application shutdown is in progress";

}  // namespace

void SidecarState::initiate_shutdown() {
    shutting_down = true;
    update_install_in_progress = false;
    std::lock_guard lock(process_mutex);
    if (!process) return;
    if (auto stopped = process::kill_with_timeout(*process, m_settings.stop_timeout); !stopped) {
        base::log("Sidecar shutdown failed: " + stopped.error());
    }
    process.reset();
}

std::expected<void, std::string> SidecarState::stop_for_update_install() {
    update_install_in_progress = true;
    std::lock_guard lock(process_mutex);
    if (shutting_down) return std::unexpected(std::string(kShuttingDown));
    if (process) {
        if (auto stopped = process::kill_with_timeout(*process, m_settings.stop_timeout); !stopped) {
            return stopped;
        }
        process.reset();
    }
    return wait_for_sidecar_port_release(m_settings);
}

std::expected<void, std::string> SidecarState::recover_after_update_install_failure(const shell::App& app) {
    {
        std::lock_guard lock(startup_crashes_mutex);
        startup_crashes = 0;
    }
    {
        std::lock_guard lock(start_mutex);
        start.reset();
    }
    {
        std::lock_guard lock(process_mutex);
        if (shutting_down) return std::unexpected(std::string(kShuttingDown));
        if (process) {
            if (auto stopped = process::kill_with_timeout(*process, std::chrono::seconds(0)); !stopped) {
                return stopped;
            }
            process.reset();
        }
        if (auto released = wait_for_sidecar_port_release(m_settings); !released) return released;
        auto child = try_start_sidecar(app);
        if (child || !child.error().port_taken) {
            if (child) hold_locked(std::move(*child));
            update_install_in_progress = false;
            start_watchdog(app);
            if (!child) return std::unexpected(child.error().error.message);
            return {};
        }
    }
    show_kelo_conflict_dialog_and_exit(app);
}

std::expected<bool, std::string> SidecarState::restart_if_allowed(const shell::App& app) {
    {
        std::lock_guard lock(process_mutex);
        if (shutting_down || update_install_in_progress || process) return false;
        auto child = try_start_sidecar(app);
        if (child) {
            hold_locked(std::move(*child));
            return true;
        }
        if (!child.error().port_taken) return std::unexpected(child.error().error.message);
    }
    show_kelo_conflict_dialog_and_exit(app);
}

void SidecarState::store_child(SidecarProcess child) {
    std::lock_guard lock(process_mutex);
    hold_locked(std::move(child));
}

void SidecarState::hold_locked(SidecarProcess child) {
    process = std::move(child);
    std::lock_guard lock(start_mutex);
    start = std::chrono::steady_clock::now();
}

std::expected<void, std::string> wait_for_sidecar_port_release(const SidecarSettings& settings) {
    const SteadyTime deadline = std::chrono::steady_clock::now() + settings.port_release_deadline;
    while (true) {
        auto bound = process::try_bind_port(settings.port);
        if (bound) return {};
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::unexpected("sidecar port " + std::to_string(settings.port) +
                                   " is unavailable after shutdown: " + bound.error().message);
        }
        std::this_thread::sleep_for(settings.poll_interval);
    }
}

}  // namespace sidecar
