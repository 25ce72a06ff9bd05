#pragma once
// The interactive install: a fresh check, the download of the release with progress,
// the sidecar's stop, the installation, and the update marked ready for a restart.

#include <expected>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>

#include "base/json.hpp"
#include "shell/shell.hpp"
#include "updater/component/release.hpp"

namespace updater {

// The step before every install: saves the window placements (not as final) and the
// workbench geometry, then stops the sidecar for the install, which keeps it from being
// started again until a recovery or the restart. A failed stop, an exception included
// ("internal error: " and its text), is followed by the sidecar's recovery; the error is
// "update stopped before installation: " and the stop's text, then "; recovery failed: "
// and the recovery's text when that failed too. Blocks for up to about ten seconds and
// waits for the main thread: never on the main thread.
[[nodiscard]] std::expected<void, std::string> prepare_sidecar_for_update(const shell::App& app);

// Installs the verified bundle of `release` over the application of the Deployment.
// Gives the component's error text; an exception inside the installation is reported and
// comes back as "internal error: " and its text. Blocks its caller.
[[nodiscard]] std::expected<void, std::string> install_release(const shell::App& app, const component::Release& release,
                                                               std::span<const std::uint8_t> bundle);

// After a failed install: the message "install failed: " and the component's text, the
// sidecar recovered, and "; recovery failed: " with the recovery's text added when it
// could not be.
[[nodiscard]] std::string recover_after_failed_install(const shell::App& app, const std::string& install_error);

// One step before a restart of the updater: the windows' last saves, hiding the tray icon.
using RestartStep = std::function<void()>;

// Hides the tray icon "main" when there is one; a failure to hide it changes nothing.
void hide_tray_icon(const shell::App& app);

// Runs `steps` in order, then asks the shell to restart the application. A step that fails
// (an exception is logged and reported) does not keep the others or the restart from
// happening: after an install the new bundle is on disk, and only the restart makes the
// running host match it. Fails only when the restart cannot be asked for, with "the
// application cannot restart: " and why; the tray icon "main" is then shown again, since
// the application runs on. Contains every exception of its own. Any thread.
[[nodiscard]] std::expected<void, std::string> restart_after(const shell::App& app,
                                                             std::initializer_list<RestartStep> steps);

// The command install_update. The arguments become the request's InstallIdentity. Claims
// the install slot, checks the channel's manifest and replies "not-available" or
// "version-changed" (with the fresh candidate) as the download does. Otherwise it
// downloads the release with "update:progress" at most every 150 ms of the UpdateState
// clock and a final report, prepares the sidecar, sends "update:installing", installs,
// marks the update ready with "update:ready" and replies "ready"; the sidecar stays
// stopped until the restart. A failure after the claim goes out as "update:error" too,
// while this request still owns the install; an exception is such a failure, with the
// text "internal error: " and its own. Every failure once the sidecar is stopped, an
// exception in sending "update:installing" included ("install failed: " and its text),
// starts the sidecar again. Blocks its caller; not on the main thread.
[[nodiscard]] std::expected<base::Json, std::string> install_update(shell::App app, std::string install_request_id,
                                                                    std::string channel, std::string expected_version,
                                                                    std::optional<std::string> candidate_request_id,
                                                                    std::optional<std::string> candidate_checked_at);

}  // namespace updater
