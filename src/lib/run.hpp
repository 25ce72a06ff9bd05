#pragma once
// The host from the process entry to the event loop.

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>

#include "process/process.hpp"
#include "shell/shell.hpp"
#include "sidecar/settings.hpp"

namespace lib {

using sidecar::kSidecarPort;

// The backend the host runs on: the factory Builder::build takes, and the backend's
// floating-panel plugin.
struct Backend {
    shell::BackendFactory factory;
    shell::Plugin floating_panels;
};

// The headless backend, for a host without a display.
Backend headless_backend();

// Imports the login shell's PATH, starts error reporting when opted in, refuses to run
// when the sidecar port is taken or from a disk image, registers plugins and states,
// builds the context and the application on `backend` and enters the event loop. Never
// returns.
[[noreturn]] void run(Backend backend = headless_backend());

// Whether error reporting started, and so whether the error-report relay is registered.
enum class Reporting { Off, On };

// How long the login shell may take to tell its PATH, and how often the start looks
// whether it has: the start of the host waits for it.
inline constexpr std::chrono::seconds login_shell_limit{3};
inline constexpr std::chrono::milliseconds login_shell_poll{5};

// Registers the plugins in start order and the managed states, set-up and handlers on
// `builder`; `sidecar_settings` are the sidecar's port and timings (tests pick a free
// port); `floating_panels` is the backend's floating-panel plugin (by default the
// headless one). A set-up that fails ends the process with an internal error.
void wire(shell::Builder& builder, Reporting reporting, sidecar::SidecarSettings sidecar_settings = {},
          std::optional<shell::Plugin> floating_panels = std::nullopt);

// The set-up routine, on the main thread once the event loop is ready. Fails when the
// tray menu or icon cannot be created, before the sidecar is started.
[[nodiscard]] std::expected<void, std::string> run_setup(shell::App app);

// Sets PATH to the one the user's login shell sets up. Every failure is silent and leaves
// PATH alone; a shell that has not answered and ended within `limit` is killed with its
// process group.
void import_login_shell_path(std::chrono::nanoseconds limit = login_shell_limit,
                             const process::Pacing& pacing = {.poll = login_shell_poll});

// True when `path` begins with "/Volumes/" (bytes, case-sensitive).
bool is_disk_image_path(const std::string& path);

// The start-up dialogs: shown before the application exists; end the process with code 1.
[[noreturn]] void show_kelo_conflict_dialog_and_exit();
[[noreturn]] void show_dmg_install_dialog_and_exit();

}  // namespace lib
