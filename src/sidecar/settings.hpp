#pragma once
// The port and the timings of the sidecar's control. Production uses the defaults; tests
// pick a free port and drive the time by hand.

#include <chrono>
#include <cstdint>

namespace sidecar {

using std::chrono::nanoseconds;

inline constexpr std::uint16_t kSidecarPort = 19720;

struct SidecarSettings {
    // The sidecar's TCP port: tested before every start, handed to the child, waited for after a stop.
    std::uint16_t port = kSidecarPort;
    // The watchdog sleeps this long before every check.
    nanoseconds watchdog_period = std::chrono::seconds(5);
    // An end this soon after the start counts as an early crash.
    nanoseconds early_crash_window = std::chrono::seconds(5);
    // Grace between SIGTERM and SIGKILL at shut-down and before an install.
    nanoseconds stop_timeout = std::chrono::seconds(5);
    // Grace for what is left in the group of a child that has ended.
    nanoseconds leftover_timeout = std::chrono::seconds(3);
    // How long a stop or a clean-up waits for a group it sent SIGKILL to to be gone.
    nanoseconds killed_group_deadline = std::chrono::seconds(3);
    // How long a stop waits for the port to become free.
    nanoseconds port_release_deadline = std::chrono::seconds(5);
    nanoseconds poll_interval = std::chrono::milliseconds(50);
};

}  // namespace sidecar
