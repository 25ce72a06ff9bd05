#include "updater/jobs/commands.hpp"

#include <algorithm>
#include <type_traits>
#include <variant>

#include "base/text.hpp"
#include "base/thread.hpp"
#include "updater/identity.hpp"
#include "updater/jobs/runner.hpp"
#include "updater/jobs/serve.hpp"
#include "updater/state.hpp"

namespace updater::jobs {

namespace {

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

namespace {

constexpr std::string_view malformed_submit = "update_invalid_request";

bool is_job_id(std::string_view id) {
    if (id.empty() || id.size() > 100) return false;
    return std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == ':' ||
               c == '_';
    });
}

// The submitted version as the download will use it: trimmed, so that a job that passes
// here never fails later for want of its bundle. The size rule applies to the text sent.
std::optional<std::string> job_version(const std::string& version) {
    if (version.empty() || version.size() > 100) return std::nullopt;
    std::string trimmed(base::trim(version));
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

bool repeats(const UpdateJob& job, const std::string& channel, const Request::Submit& request,
             const std::optional<std::string>& version) {
    return job.channel == channel && job.from == request.from && (!version || *version == job.version);
}

bool is_held(const UpdateStateInner& slots) {
    return slots.auto_job_id || slots.ready || slots.install || slots.download || slots.downloaded;
}

}  // namespace

std::expected<UpdateJob, std::string> submit_job(const shell::App& app, UpdateControl& control,
                                                  const Request::Submit& request) {
    auto channel = normalize_channel(request.channel);
    if (!channel) return std::unexpected(std::move(channel.error()));
    if (!is_job_id(request.id)) return std::unexpected(std::string(malformed_submit));
    std::optional<std::string> version;
    if (!request.version) {
        if (!request.from || is_invalid_local_path(*request.from)) return std::unexpected(std::string(malformed_submit));
    } else {
        version = job_version(*request.version);
        if (!version || request.from) return std::unexpected(std::string(malformed_submit));
    }

    struct Accepted {
        UpdateJob job;
        std::optional<local::LocalUpdate> local_update;
        bool repeated = false;
    };
    auto accepted = control.with_job([&](std::optional<UpdateJob>& slot) -> std::expected<Accepted, std::string> {
        if (slot && slot->id == request.id) {
            if (!repeats(*slot, *channel, request, version)) return std::unexpected(std::string("update_request_conflict"));
            return Accepted{*slot, std::nullopt, true};
        }
        if (slot && !is_final(slot->phase)) return std::unexpected(std::string("update_busy"));
        if (auto allowed = check_install_permissions(app); !allowed) return std::unexpected(std::move(allowed.error()));
        std::optional<local::LocalUpdate> local_update;
        if (request.from) {
            auto loaded = local::LocalUpdate::load(*request.from);
            if (!loaded) return std::unexpected(std::move(loaded.error()));
            version = loaded->version;
            local_update = std::move(*loaded);
        }
        return app.state<UpdateState>()->with_slots([&](UpdateStateInner& slots) -> std::expected<Accepted, std::string> {
            if (is_held(slots)) return std::unexpected(std::string("update_busy"));
            UpdateJob job;
            job.id = request.id;
            job.channel = *channel;
            job.from = request.from;
            job.version = *version;
            job.previous_version = running_version(app);
            job.phase = Phase::Queued;
            job.created_at = now_iso8601(control.clock());
            job.updated_at = job.created_at;
            job.revision = slot ? slot->revision + 1 : 1;
            if (auto saved = save_job(control.job_path, job); !saved) return std::unexpected(std::move(saved.error()));
            slots.auto_job_id = job.id;
            slot = job;
            return Accepted{std::move(job), std::move(local_update), false};
        });
    });
    if (!accepted) return std::unexpected(std::move(accepted.error()));
    if (accepted->repeated) return std::move(accepted->job);
    announce(app, accepted->job);
    start_job_task(app, accepted->job, std::move(accepted->local_update));
    return std::move(accepted->job);
}

std::expected<UpdateJob, std::string> install_job(const shell::App& app, UpdateControl& control,
                                                  const Request::Install& request) {
    const auto job = control.job();
    if (!job || job->id != request.id) return std::unexpected(std::string("update_job_not_found"));
    switch (job->phase) {
        case Phase::Installing:
        case Phase::Restarting: return *job;
        case Phase::Waiting: break;
        default: return std::unexpected(std::string("update_not_downloaded"));
    }
    if (auto allowed = check_install_permissions(app); !allowed) {
        fail(app, job->id, allowed.error());
        return std::unexpected(std::move(allowed.error()));
    }
    auto installing = control.change(app, job->id, Persist::Yes, [](UpdateJob& changed) { changed.phase = Phase::Installing; });
    if (!installing) return installing;
    base::start_detached("", [app, id = job->id] { install_worker(app, id); });
    return installing;
}

std::expected<void, std::string> confirm_health(const shell::App& app, UpdateControl& control,
                                                const Request::Healthy& request) {
    const auto seen = control.job();
    if (!seen || seen->phase != Phase::Verifying) return {};
    const std::string running = running_version(app);
    // A job that left verifying since the look (the health time-out) keeps its outcome;
    // the change is still numbered, saved and announced.
    auto settled = control.change(app, seen->id, Persist::Yes, [&](UpdateJob& job) {
        if (job.phase != Phase::Verifying) return;
        if (job.version == request.version && request.version == running) {
            job.phase = Phase::Succeeded;
        } else {
            job.phase = Phase::Failed;
            job.error = "update_sidecar_version_mismatch";
        }
    });
    if (!settled) return std::unexpected(std::move(settled.error()));
    return {};
}

}  // namespace updater::jobs
