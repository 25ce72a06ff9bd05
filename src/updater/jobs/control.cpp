#include "updater/jobs/control.hpp"

#include "updater/identity.hpp"

namespace updater::jobs {

std::expected<UpdateJob, std::string> UpdateControl::change(const shell::App& app, std::string_view job_id,
                                                            Persist persist, const Edit& edit) {
    std::lock_guard lock(m_job_mutex);
    if (!m_job || m_job->id != job_id) return std::unexpected(std::string("update_job_not_found"));
    UpdateJob changed = *m_job;
    edit(changed);
    changed.revision += 1;
    changed.updated_at = now_iso8601(*m_clock);
    if (persist == Persist::Yes) {
        if (auto saved = save_job(job_path, changed); !saved) return std::unexpected(std::move(saved.error()));
    }
    m_job = changed;
    announce(app, changed);
    return changed;
}

std::optional<UpdateJob> UpdateControl::job() const {
    std::lock_guard lock(m_job_mutex);
    return m_job;
}

void announce(const shell::App& app, const UpdateJob& job) { app.emit("update:job", to_json(job)); }

void record_download_progress(const shell::App& app, const std::string& job_id, std::uint64_t received,
                              std::optional<std::uint64_t> total) {
    const auto control = app.try_state<UpdateControl>();
    if (!control) return;
    // A job that is no longer downloading keeps its counts; the change is still numbered
    // and announced, as every change is.
    (void)control->change(app, job_id, Persist::No, [&](UpdateJob& job) {
        if (job.phase != Phase::Downloading) return;
        job.received = received;
        job.total = total;
    });
}

}  // namespace updater::jobs
