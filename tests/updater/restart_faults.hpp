#pragma once
// Faults once the sidecar is stopped for an install, which both roads (install_and_restart
// and an automatic job's install) meet alike: in the stop itself, in the sidecar's
// recovery, in the steps before the restart and in the restart.

#include <functional>
#include <optional>
#include <string>

#include "case_print.hpp"
#include "commands_fixture.hpp"
#include "shell/headless.hpp"

namespace updater_test {
// Unnamed, so that the cases print as their names (case_print.hpp).
namespace {

struct RestartFault {
    std::string name;
    std::function<void(shell::headless::HeadlessRuntime&, SidecarFaults&)> plant;
    bool first_sidecar_ignores_sigterm = false;  // so that the stop has to wait, and its wait can throw
    bool windows_saves_throw = false;            // the windows' last saves before the restart
    // The failure each road reports; none when the application restarts.
    std::optional<std::string> interactive_error = std::nullopt;
    std::optional<std::string> job_error = std::nullopt;
    bool tray_visible = true;  // afterwards
    int sidecar_starts = 2;    // afterwards, when the road failed
};

inline const std::string kStopThrew = "update stopped before installation: internal error: the sidecar's wait broke down";
inline const std::string kStartThrew = "internal error: the sidecar's environment cannot be made";

inline const RestartFault kRestartFaults[] = {
    {.name = "the_windows_last_saves_throw", .plant = {}, .windows_saves_throw = true, .tray_visible = false},
    {.name = "hiding_the_tray_icon_throws",
     .plant = [](shell::headless::HeadlessRuntime& runtime,
                 SidecarFaults&) { runtime.fail("tray.set_visible", shell::headless::HeadlessRuntime::Failure::Exception); }},
    {.name = "the_restart_is_refused",
     .plant = [](shell::headless::HeadlessRuntime& runtime, SidecarFaults&) { runtime.fail("restart"); },
     .interactive_error = "install failed: the application cannot restart: injected failure: restart",
     .job_error = "update_install_failed: the application cannot restart: injected failure: restart"},
    {.name = "the_restart_throws",
     .plant = [](shell::headless::HeadlessRuntime& runtime,
                 SidecarFaults&) { runtime.fail("restart", shell::headless::HeadlessRuntime::Failure::Exception); },
     .interactive_error = "install failed: the application cannot restart: internal error: injected exception: restart",
     .job_error = "update_install_failed: the application cannot restart: internal error: injected exception: restart"},
    {.name = "the_stop_throws",
     .plant = [](shell::headless::HeadlessRuntime&, SidecarFaults& faults) { faults.next_sleep_throws = true; },
     .first_sidecar_ignores_sigterm = true,
     .interactive_error = kStopThrew,
     .job_error = kStopThrew},
    {.name = "the_stop_and_the_recovery_throw",
     .plant =
         [](shell::headless::HeadlessRuntime&, SidecarFaults& faults) {
             faults.next_sleep_throws = true;
             faults.next_start_throws = true;
         },
     .first_sidecar_ignores_sigterm = true,
     .interactive_error = kStopThrew + "; recovery failed: " + kStartThrew,
     .job_error = kStopThrew + "; recovery failed: " + kStartThrew,
     .sidecar_starts = 1},
    {.name = "the_restart_is_refused_and_the_recovery_throws",
     .plant =
         [](shell::headless::HeadlessRuntime& runtime, SidecarFaults& faults) {
             runtime.fail("restart");
             faults.next_start_throws = true;
         },
     .interactive_error =
         "install failed: the application cannot restart: injected failure: restart; recovery failed: " + kStartThrew,
     .job_error = "update_install_failed: the application cannot restart: injected failure: restart; recovery: " +
                  kStartThrew,
     .sidecar_starts = 1},
};

}  // namespace
}  // namespace updater_test
