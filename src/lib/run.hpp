#pragma once
// The host from the process entry to the event loop.

#include <cstdint>
#include <expected>
#include <string>

#include "shell/shell.hpp"
#include "sidecar/settings.hpp"

namespace kelo {

using sidecar::kSidecarPort;

// Imports the login shell's PATH, starts error reporting when opted in, refuses to run
// when the sidecar port is taken or from a disk image, registers plugins and states,
// builds the context and the application and enters the event loop. Never returns.
[[noreturn]] void run();

// Whether error reporting started, and so whether the error-report relay is registered.
enum class Reporting { Off, On };

// Registers the plugins in start order and the managed states, set-up and handlers on
// `builder`; `sidecar_settings` are the sidecar's port and timings (tests pick a free
// port).
void wire(shell::Builder& builder, Reporting reporting, sidecar::SidecarSettings sidecar_settings = {});

// The set-up routine, on the main thread once the event loop is ready. Fails when the
// tray menu or icon cannot be created, before the sidecar is started.
[[nodiscard]] std::expected<void, std::string> run_setup(shell::App app);

// Sets PATH to the one the user's login shell sets up. Every failure is silent and leaves
// PATH alone; a shell that does not answer within `timeout_ms` is killed.
void import_login_shell_path(int timeout_ms = 3000);

// True when `path` begins with "/Volumes/" (bytes, case-sensitive).
bool is_disk_image_path(const std::string& path);

// The start-up dialogs: shown before the application exists; end the process with code 1.
[[noreturn]] void show_kelo_conflict_dialog_and_exit();
[[noreturn]] void show_dmg_install_dialog_and_exit();

}  // namespace kelo
