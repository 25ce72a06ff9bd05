#pragma once
// Starting the update-control service: the job file, the token, the loopback listener,
// the managed state and the two threads that serve and watch it.

#include <chrono>
#include <expected>
#include <functional>
#include <string>
#include <thread>

#include "base/clock.hpp"
#include "shell/shell.hpp"
#include "sidecar/environment.hpp"
#include "updater/jobs/loopback.hpp"
#include "updater/restart.hpp"

namespace updater::jobs {

// How long after the start a job may stay verifying before it fails.
inline constexpr std::chrono::seconds health_timeout{90};

// Blocks the calling thread for the given time.
using Sleep = std::function<void(std::chrono::steady_clock::duration)>;

struct ServiceOptions {
    // The time-outs of each connection.
    ConnectionLimits limits;
    // How the health-timeout thread waits out health_timeout.
    Sleep sleep = [](std::chrono::steady_clock::duration period) { std::this_thread::sleep_for(period); };
    // Stamps the repairs and changes of the job; must outlive the process's use of it.
    const base::Clock* clock = &base::Clock::system();
    // What the windows do before the restart of an automatic install.
    PrepareShutdown prepare_shutdown;
};

// Runs once per launch during the set-up, on the main thread. Finds the job file in the
// updater's data directory, loads and repairs the job of the previous run, makes a token
// of 32 random bytes as 64 lowercase hexadecimal digits, opens the listener on 127.0.0.1
// at a port the system chooses, manages UpdateControl, and starts the accept thread and
// the health-timeout thread (both unnamed and detached).
//
// Fails, leaving no UpdateControl, with "update_home_unavailable", load_job's error,
// "update_control_random: " and the random source's error, or the system's error text of
// the listener; a job already repaired stays written.
[[nodiscard]] std::expected<void, std::string> init_update_control(const shell::App& app,
                                                                   const ServiceOptions& options = {});

// The sidecar's extra environment from this service: KELO_UPDATE_CONTROL_PORT and
// KELO_UPDATE_CONTROL_TOKEN while UpdateControl is managed, else nothing. The application
// registers it with the sidecar start. Any thread.
[[nodiscard]] sidecar::EnvironmentVariables update_control_environment(const shell::App& app);

// The accept thread's body: serves each connection in turn, one at a time, and drops
// failed accepts silently. Never returns.
[[noreturn]] void update_control_accept_loop(const shell::App& app, const LoopbackListener& listener,
                                             const ConnectionLimits& limits);

// The health-timeout thread's body: after `sleep` has waited out health_timeout, fails a
// job that is still verifying with "update_sidecar_health_timeout". Checks once.
void health_timeout_watch(const shell::App& app, const Sleep& sleep);

}  // namespace updater::jobs
