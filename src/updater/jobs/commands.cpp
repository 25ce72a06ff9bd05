#include "updater/jobs/commands.hpp"

#include <type_traits>
#include <variant>

#include "updater/identity.hpp"
#include "updater/jobs/serve.hpp"

namespace updater::jobs {

namespace {

// The answer to the requests that need the job runner, which a later build brings: the
// same code by which the service tells that automatic updates are not available natively.
constexpr std::string_view no_job_runner = "update_native_unavailable";

template <class T>
std::expected<base::Json, std::string> as_result(std::expected<T, std::string> outcome) {
    if (!outcome) return std::unexpected(std::move(outcome.error()));
    if constexpr (std::is_void_v<T>) {
        return base::Json(nullptr);
    } else {
        return to_json(*outcome);
    }
}

}  // namespace

std::expected<base::Json, std::string> carry_out(const shell::App& app, UpdateControl& control,
                                                 const Request& request) {
    return std::visit(
        [&](const auto& command) -> std::expected<base::Json, std::string> {
            using Command = std::decay_t<decltype(command)>;
            if constexpr (std::is_same_v<Command, Request::Status>) {
                base::Json status;
                to_json(status, get_update_job_status(app));
                return status;
            } else if constexpr (std::is_same_v<Command, Request::Submit>) {
                return as_result(submit_job(app, control, command));
            } else if constexpr (std::is_same_v<Command, Request::Install>) {
                return as_result(install_job(app, control, command));
            } else {
                return as_result(confirm_health(app, control, command));
            }
        },
        request.command);
}

std::expected<UpdateJob, std::string> submit_job(const shell::App&, UpdateControl&, const Request::Submit&) {
    return std::unexpected(std::string(no_job_runner));
}

std::expected<UpdateJob, std::string> install_job(const shell::App&, UpdateControl& control,
                                                  const Request::Install& request) {
    const auto job = control.job();
    if (!job || job->id != request.id) return std::unexpected(std::string("update_job_not_found"));
    switch (job->phase) {
        case Phase::Installing:
        case Phase::Restarting: return *job;
        case Phase::Waiting: return std::unexpected(std::string(no_job_runner));
        default: return std::unexpected(std::string("update_not_downloaded"));
    }
}

std::expected<void, std::string> confirm_health(const shell::App& app, UpdateControl& control,
                                                const Request::Healthy& request) {
    const auto seen = control.job();
    if (!seen || seen->phase != Phase::Verifying) return {};
    const std::string running = running_version(app);
    return control.with_job([&](std::optional<UpdateJob>& slot) -> std::expected<void, std::string> {
        if (!slot || slot->id != seen->id) return std::unexpected(std::string("update_job_not_found"));
        UpdateJob settled = *slot;
        // A job that left verifying since the look (the health time-out) keeps its
        // outcome; the change is still numbered, saved and announced.
        if (settled.phase == Phase::Verifying) {
            if (settled.version == request.version && request.version == running) {
                settled.phase = Phase::Succeeded;
            } else {
                settled.phase = Phase::Failed;
                settled.error = "update_sidecar_version_mismatch";
            }
        }
        settled.revision += 1;
        settled.updated_at = now_iso8601(control.clock());
        if (auto saved = save_job(control.job_path, settled); !saved) return std::unexpected(std::move(saved.error()));
        slot = settled;
        announce(app, settled);
        return {};
    });
}

}  // namespace updater::jobs
