#include "updater/jobs/runner.hpp"

#include <unistd.h>

#include "base/paths.hpp"
#include "base/task_pool.hpp"
#include "base/thread.hpp"
#include "sidecar/state.hpp"
#include "updater/check.hpp"
#include "updater/download.hpp"
#include "updater/install.hpp"
#include "updater/jobs/control.hpp"
#include "updater/state.hpp"

namespace updater::jobs {

namespace fs = std::filesystem;

namespace {

std::unexpected<std::string> job_refusal(std::string_view code) { return std::unexpected(std::string(code)); }

UpdateControl::Edit to_phase(Phase phase) {
    return [phase](UpdateJob& job) { job.phase = phase; };
}

std::string_view status_code(DownloadStatus status) {
    return status == DownloadStatus::NotAvailable ? "update_not_available" : "update_version_changed";
}

// The writable test of the system; a path with a NUL byte cannot be asked about.
std::expected<void, std::string> writable(const fs::path& path) {
    if (path.native().find('\0') != std::string::npos) return job_refusal(install_path_unavailable);
    if (::access(path.c_str(), W_OK) != 0) return job_refusal(requires_local_authorization);
    return {};
}

}  // namespace

void fail(const shell::App& app, std::string_view job_id, std::string_view error) {
    if (const auto control = app.try_state<UpdateControl>()) {
        const std::string text(error);
        auto failed = control->change(app, job_id, Persist::Yes, [&](UpdateJob& job) {
            job.phase = Phase::Failed;
            job.error = text;
        });
        if (!failed) {
            const std::string joined = text + "; " + failed.error();
            (void)control->change(app, job_id, Persist::No, [&](UpdateJob& job) {
                job.phase = Phase::Failed;
                job.error = joined;
            });
        }
    }
    // The bundle is freed after the lock is released.
    std::optional<HeldArtifact> dropped;
    app.state<UpdateState>()->with_slots([&](UpdateStateInner& slots) {
        if (!slots.auto_job_id || *slots.auto_job_id != job_id) return;
        slots.download.reset();
        slots.install.reset();
        slots.downloaded.reset();
        dropped = std::exchange(slots.artifact, std::nullopt);
        slots.auto_job_id.reset();
    });
}

std::expected<void, std::string> download(const shell::App& app, const UpdateJob& job,
                                          std::optional<local::LocalUpdate> local_update) {
    const auto control = app.state<UpdateControl>();
    if (auto changed = control->change(app, job.id, Persist::Yes, to_phase(Phase::Downloading)); !changed) {
        return std::unexpected(std::move(changed.error()));
    }
    auto result = download_update_from(app, job.id, job.channel, job.version, std::nullopt, std::nullopt,
                                       std::move(local_update));
    if (!result) return std::unexpected(std::move(result.error()));
    if (result->status != DownloadStatus::Downloaded) return job_refusal(status_code(result->status));
    if (auto changed = control->change(app, job.id, Persist::Yes, to_phase(Phase::Waiting)); !changed) {
        return std::unexpected(std::move(changed.error()));
    }
    return {};
}

void start_job_task(const shell::App& app, UpdateJob job, std::optional<local::LocalUpdate> local_update) {
    base::TaskPool::shared().spawn([app, job = std::move(job), local_update = std::move(local_update)]() mutable {
        if (auto done = download(app, job, std::move(local_update)); !done) fail(app, job.id, done.error());
    });
}

namespace {

// What the windows do before the restart, when the service was given it.
void shut_down_windows(const shell::App& app, const UpdateControl& control) {
    if (control.prepare_shutdown) control.prepare_shutdown(app);
}

// "update_install_failed: " and `error`, once the sidecar's recovery has run; its failure
// is added after "; recovery: ".
std::string failed_install_recovered(const shell::App& app, const std::string& error) {
    std::string message = "update_install_failed: " + error;
    if (auto recovered = app.state<sidecar::SidecarState>()->recover_after_update_install_failure(app); !recovered) {
        message += "; recovery: " + recovered.error();
    }
    return message;
}

}  // namespace

std::expected<void, std::string> install(const shell::App& app, std::string_view job_id) {
    const auto control = app.state<UpdateControl>();
    const auto job = control->job();
    if (!job || job->id != job_id) return job_refusal("update_job_not_found");

    // From here the bundle belongs to this install; every error below drops it.
    auto held = app.state<UpdateState>()->take_downloaded_owned(job->channel, job->version, job->id);
    if (!held) return job_refusal("update_artifact_missing");
    if (auto changed = control->change(app, job_id, Persist::Yes, to_phase(Phase::Restarting)); !changed) {
        return std::unexpected(std::move(changed.error()));
    }
    if (auto prepared = prepare_sidecar_for_update(app); !prepared) return std::unexpected(std::move(prepared.error()));
    // The sidecar is stopped: an install that fails, or a restart that cannot happen,
    // fails the job and starts the sidecar again.
    auto installed = install_release(app, held->release, held->bytes);
    if (installed) {
        installed = restart_after(app, {[&] { hide_tray_icon(app); }, [&] { shut_down_windows(app, *control); }});
    }
    if (!installed) return std::unexpected(failed_install_recovered(app, installed.error()));
    return {};
}

void install_worker(const shell::App& app, std::string job_id) {
    std::expected<void, std::string> installed;
    // The worker runs on a thread of its own, where an exception would end the process:
    // it fails the job instead. (install itself recovers the sidecar from an exception
    // once it has stopped it.)
    if (auto failure = shell::contain_exceptions([&] { installed = install(app, job_id); })) {
        installed = std::unexpected(std::move(*failure));
    }
    if (!installed) fail(app, job_id, installed.error());
}

std::expected<void, std::string> check_install_permissions(const std::expected<fs::path, std::string>& executable) {
    if (!executable) return job_refusal(install_path_unavailable);
    std::optional<fs::path> bundle;
    for (fs::path at = *executable;; at = at.parent_path()) {
        // Compared byte for byte: "Host.APP" is no application folder.
        if (at.extension() == ".app") {
            bundle = at;
            break;
        }
        if (!at.has_relative_path() || at.parent_path() == at) break;
    }
    if (!bundle) return job_refusal(requires_installed_app);
    const fs::path parent = bundle->parent_path();
    if (parent.empty()) return job_refusal(install_path_unavailable);
    if (auto ok = writable(*bundle); !ok) return ok;
    return writable(parent);
}

std::expected<void, std::string> check_install_permissions(const shell::App& app) {
    if (const auto target = deployment_of(app).install_target) {
        return check_install_permissions(target->app_folder / target->executable);
    }
    return check_install_permissions(base::current_executable());
}

bool is_invalid_local_path(std::string_view from) { return from.size() > 4096 || !from.starts_with('/'); }

}  // namespace updater::jobs
