#pragma once
// The commands that finish or discard the interactive road: install a held download and
// restart, restart, and drop a held download. All three refuse while an automatic update
// job holds the updater, and none sends an event.

#include <expected>
#include <functional>
#include <string>

#include "command_table/command_table.hpp"
#include "shell/shell.hpp"

namespace updater {

// What the windows do before every restart of the updater: mark the window session as
// shutting down and save the placements and the workbench geometry for good. The
// application core passes it in, since the updater sits below it.
using PrepareShutdown = std::function<void(const shell::App& app)>;

// Installs the download held for `channel` (normalized) and `expected_version` (trimmed)
// and restarts the application. Fails with "an automatic update is in progress", the
// channel's or version's text, "no downloaded update to install", the sidecar
// preparation's text, or "install failed: " with the component's text or, when the
// restart cannot be asked for, "the application cannot restart: " and why (and the
// recovery's text, when that failed too); an exception after the hand-out gives
// "internal error: " and its text. Every failure once the sidecar is stopped starts it
// again. After a failure nothing stays held and the install slot is free. On success it
// prepares the shutdown and hides the tray icon "main" (neither of which can keep the
// restart from happening) and requests the restart. Blocks its caller; not on the main
// thread.
[[nodiscard]] std::expected<void, std::string> install_held_and_restart(const shell::App& app,
                                                                        const std::string& channel,
                                                                        const std::string& expected_version,
                                                                        const PrepareShutdown& prepare_shutdown);

// Prepares the shutdown, hides the tray icon "main" and restarts the application, unless
// an automatic update job holds the updater. Whether an update is ready does not matter.
// Fails with "the application cannot restart: " and why when the restart cannot be asked
// for, with the tray icon shown again.
[[nodiscard]] std::expected<void, std::string> restart_application(const shell::App& app,
                                                                   const PrepareShutdown& prepare_shutdown);

// The commands install_and_restart and restart_app: they reply only with an error, since
// on success the application goes away.
command_table::Later install_and_restart(shell::App app, std::string channel, std::string expected_version,
                                         const PrepareShutdown& prepare_shutdown);
command_table::Later restart_app(shell::App app, const PrepareShutdown& prepare_shutdown);

// The command clear_downloaded: empties the download slot (a download still running then
// finishes unheard), the held download and its bundle, unless an automatic update job
// holds the updater. Any thread.
[[nodiscard]] std::expected<void, std::string> clear_downloaded(shell::App app);

}  // namespace updater
