#include "sidecar/state.hpp"

#include "base/log.hpp"
#include "process/port.hpp"
#include "sidecar/start.hpp"
#include "sidecar/watchdog.hpp"

namespace sidecar {

namespace {

const char* const kShuttingDown = "application shutdown is in progress";
const char* const kInstalling = "sidecar update installation is in progress";
const char* const kLeftoverName = "exited sidecar leftover";

}  // namespace

SidecarState::SidecarState(SidecarSettings settings, std::shared_ptr<const base::Clock> clock,
                           std::shared_ptr<base::Sleeper> sleeper)
    : m_settings(settings), m_clock(std::move(clock)), m_sleeper(std::move(sleeper)) {}

process::Pacing SidecarState::pacing() const { return {*m_clock, *m_sleeper, m_settings.poll_interval}; }

void SidecarState::clean_up_leftover_group(pid_t group) const {
    process::cleanup_process_group(group, {m_settings.leftover_timeout, m_settings.killed_group_deadline},
                                   kLeftoverName, pacing());
}

bool SidecarState::claim_watchdog() { return !m_watchdog_running.exchange(true); }

void SidecarState::mark_watchdog_stopped() { m_watchdog_running = false; }

std::expected<void, std::string> SidecarState::refuse_while_busy() const {
    if (m_shutting_down) return std::unexpected(std::string(kShuttingDown));
    if (m_update_install_in_progress) return std::unexpected(std::string(kInstalling));
    return {};
}

std::expected<void, std::string> SidecarState::stop_locked(process::TerminationMode mode) {
    return process::kill_with_timeout(*m_process, mode, {m_settings.stop_timeout, m_settings.killed_group_deadline},
                                      pacing());
}

void SidecarState::initiate_shutdown() {
    m_shutting_down = true;
    m_update_install_in_progress = false;
    // The watchdog notices the shut-down without waiting out its period.
    m_sleeper->wake_all();
    std::lock_guard lock(m_process_mutex);
    if (!m_process) return;
    if (auto stopped = stop_locked(process::TerminationMode::Graceful); !stopped) {
        base::log("Sidecar shutdown failed: " + stopped.error());
    }
    m_process.reset();
}

std::expected<void, std::string> SidecarState::stop_for_update_install() {
    m_update_install_in_progress = true;
    std::expected<void, std::string> stopped;
    if (auto failure = shell::contain_exceptions([&] { stopped = stop_for_install(); })) {
        return std::unexpected(std::move(*failure));
    }
    return stopped;
}

std::expected<void, std::string> SidecarState::stop_for_install() {
    std::lock_guard lock(m_process_mutex);
    if (m_shutting_down) return std::unexpected(std::string(kShuttingDown));
    if (m_process) {
        if (auto stopped = stop_locked(process::TerminationMode::Graceful); !stopped) return stopped;
        m_process.reset();
    }
    return wait_for_sidecar_port_release(m_settings, pacing());
}

std::expected<void, std::string> SidecarState::recover_after_update_install_failure(const shell::App& app) {
    std::expected<void, std::string> recovered;
    const auto failure = shell::contain_exceptions([&] { recovered = recover(app); });
    if (!failure) return recovered;
    m_update_install_in_progress = false;
    start_watchdog(app);
    return std::unexpected(*failure);
}

std::expected<void, std::string> SidecarState::recover(const shell::App& app) {
    reset_startup_crashes();
    {
        std::lock_guard lock(m_start_mutex);
        m_start.reset();
    }
    {
        std::lock_guard lock(m_process_mutex);
        if (m_shutting_down) return std::unexpected(std::string(kShuttingDown));
        if (m_process) {
            if (auto stopped = stop_locked(process::TerminationMode::Forceful); !stopped) return stopped;
            m_process.reset();
        }
        if (auto released = wait_for_sidecar_port_release(m_settings, pacing()); !released) return released;
        auto child = try_start_sidecar(app);
        if (child || child.error().reason != StartFailure::Reason::PortTaken) {
            if (child) hold_locked(std::move(*child));
            m_update_install_in_progress = false;
            start_watchdog(app);
            if (!child) return std::unexpected(child.error().error.message);
            return {};
        }
    }
    show_kelo_conflict_dialog_and_exit(app);
}

std::expected<bool, std::string> SidecarState::restart_if_allowed(const shell::App& app) {
    {
        std::lock_guard lock(m_process_mutex);
        if (m_shutting_down || m_update_install_in_progress || m_process) return false;
        auto child = try_start_sidecar(app);
        if (child) {
            hold_locked(std::move(*child));
            return true;
        }
        if (child.error().reason != StartFailure::Reason::PortTaken) {
            return std::unexpected(child.error().error.message);
        }
    }
    show_kelo_conflict_dialog_and_exit(app);
}

std::expected<void, std::string> SidecarState::restart_unless_running(const shell::App& app) {
    if (auto allowed = refuse_while_busy(); !allowed) return allowed;
    {
        std::lock_guard lock(m_process_mutex);
        if (auto allowed = refuse_while_busy(); !allowed) return allowed;
        if (m_process) {
            const auto ended = m_process->try_wait();
            if (ended && !*ended) return {};
            clean_up_leftover_group(m_process->pid());
        }
        m_process.reset();
        auto child = try_start_sidecar(app);
        if (child) {
            hold_locked(std::move(*child));
            reset_startup_crashes();
            start_watchdog(app);
            return {};
        }
        if (child.error().reason != StartFailure::Reason::PortTaken) {
            return std::unexpected(child.error().error.message);
        }
    }
    show_kelo_conflict_dialog_and_exit(app);
}

void SidecarState::store_child(SidecarProcess child) {
    std::lock_guard lock(m_process_mutex);
    hold_locked(std::move(child));
}

void SidecarState::hold_locked(SidecarProcess child) {
    m_process = std::move(child);
    std::lock_guard lock(m_start_mutex);
    m_start = m_clock->steady_now();
}

bool SidecarState::child_running() {
    std::lock_guard lock(m_process_mutex);
    if (!m_process) return false;
    const auto ended = m_process->try_wait();
    return ended && !*ended;
}

std::optional<pid_t> SidecarState::child_pid() {
    std::lock_guard lock(m_process_mutex);
    if (!m_process) return std::nullopt;
    return m_process->pid();
}

std::optional<EndedChild> SidecarState::take_ended_child() {
    std::lock_guard lock(m_process_mutex);
    if (m_shutting_down || m_update_install_in_progress || !m_process) return std::nullopt;
    const auto ended = m_process->try_wait();
    if (!ended || !*ended) return std::nullopt;
    EndedChild child{m_process->pid(), **ended, m_process->ended_at()};
    base::log("Sidecar exited unexpectedly: " + describe_wait_status(child.status));
    m_process.reset();
    return child;
}

bool SidecarState::ended_early(const EndedChild& child) {
    std::lock_guard lock(m_start_mutex);
    if (!m_start || !child.ended_at) return false;
    return *child.ended_at - *m_start < m_settings.early_crash_window;
}

std::uint32_t SidecarState::count_startup_crash() {
    std::lock_guard lock(m_startup_crashes_mutex);
    return ++m_startup_crashes;
}

void SidecarState::reset_startup_crashes() {
    std::lock_guard lock(m_startup_crashes_mutex);
    m_startup_crashes = 0;
}

std::uint32_t SidecarState::startup_crashes() {
    std::lock_guard lock(m_startup_crashes_mutex);
    return m_startup_crashes;
}

std::optional<SteadyTime> SidecarState::start_time() {
    std::lock_guard lock(m_start_mutex);
    return m_start;
}

std::expected<void, std::string> wait_for_sidecar_port_release(const SidecarSettings& settings,
                                                              const process::Pacing& pacing) {
    const SteadyTime deadline = pacing.clock.steady_now() + settings.port_release_deadline;
    while (true) {
        auto bound = process::try_bind_port(settings.port);
        if (bound) return {};
        if (pacing.clock.steady_now() >= deadline) {
            return std::unexpected("sidecar port " + std::to_string(settings.port) +
                                   " is unavailable after shutdown: " + bound.error().message);
        }
        pacing.sleeper.sleep_for(pacing.poll);
    }
}

}  // namespace sidecar
