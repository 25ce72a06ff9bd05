#pragma once
// The automatic job runner: the job's download task, the install on its own thread with
// the restart, the failure of a job, and the two checks that requests make before they
// accept a job or an install.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "shell/shell.hpp"
#include "updater/jobs/job.hpp"
#include "updater/local/local.hpp"

namespace updater::jobs {

// Fails the job `job_id` with `error`: saved and announced, or, when the save fails, only
// announced with "; " and the save's error appended (the file keeps the job as it was).
// Then, when the job holds the updater, releases it with everything it held: the
// download, install and downloaded slots and the bundle; a ready update stays. Takes the
// job lock and then the UpdateState lock, never both at once. Reports nothing. Any thread.
void fail(const shell::App& app, std::string_view job_id, std::string_view error);

// The body of the job's task: marks the job downloading, downloads its release (from the
// local update when there is one) and marks it waiting once the bundle is held. An error
// text when any step fails: the change's refusal, the download's text, or
// "update_not_available" / "update_version_changed" for a check that found no release or
// another version. Blocks its caller.
[[nodiscard]] std::expected<void, std::string> download(const shell::App& app, const UpdateJob& job,
                                                        std::optional<local::LocalUpdate> local_update);

// Starts the job's task on the asynchronous task pool: download, then fail on an error.
// Nobody waits for it.
void start_job_task(const shell::App& app, UpdateJob job, std::optional<local::LocalUpdate> local_update);

// Installs the bundle held for the job and restarts the application. Marks the job
// restarting, stops the sidecar, installs; then hides the tray icon "main", prepares the
// windows' shutdown and asks the shell to restart, which ends the program. Errors:
// "update_job_not_found", "update_artifact_missing", the change's refusal, the sidecar
// preparation's text, or "update_install_failed: " with the component's text or, when
// the restart cannot be asked for, "the application cannot restart: " and why (and
// "; recovery: " with the recovery's text when the sidecar could not be started again);
// the tray icon is then shown again. An exception in the install is such an install
// failure too, its text being "internal error: " and the exception's: the sidecar is
// started again. A failure in hiding the tray icon or in the windows' shutdown does not
// keep the restart from happening, since the new bundle is on disk.
// Blocks for the sidecar's stop and the install: never on the main thread or the
// update-control accept thread.
[[nodiscard]] std::expected<void, std::string> install(const shell::App& app, std::string_view job_id);

// install, then fail on an error; an exception that escapes install (one before the
// sidecar's stop) fails the job with "internal error: " and its text. Runs on a thread
// of its own, started by the install request; nobody waits for it.
void install_worker(const shell::App& app, std::string job_id);

// The codes of check_install_permissions.
inline constexpr std::string_view install_path_unavailable = "update_install_path_unavailable";
inline constexpr std::string_view requires_installed_app = "update_requires_installed_app";
inline constexpr std::string_view requires_local_authorization = "update_requires_local_authorization";

// Whether the application of `executable` may be replaced by this user: the nearest
// ancestor (the path itself first) whose extension is exactly "app", and its parent
// folder, must both be writable (the system's access test, with the real user). Refuses
// with one of the three codes above; an executable that could not be found is
// update_install_path_unavailable.
[[nodiscard]] std::expected<void, std::string> check_install_permissions(
    const std::expected<std::filesystem::path, std::string>& executable);

// The same for the application the updater installs into: the managed Deployment's
// target when there is one, otherwise the running executable's.
[[nodiscard]] std::expected<void, std::string> check_install_permissions(const shell::App& app);

// True when a submitted local path cannot name an update: longer than 4096 bytes or not
// beginning with "/". Looks at nothing on disk.
bool is_invalid_local_path(std::string_view from);

}  // namespace updater::jobs
