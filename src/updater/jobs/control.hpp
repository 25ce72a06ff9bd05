#pragma once
// The managed state of the update-control service: its token, port and job file, and the
// slot of the one current job behind the job lock.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/clock.hpp"
#include "shell/shell.hpp"
#include "updater/jobs/job.hpp"
#include "updater/restart.hpp"

namespace updater::jobs {

// Whether a change of the job is written to the job file.
enum class Persist { No, Yes };

// Exists exactly while the update-control service runs in this launch; whoever finds no
// UpdateControl treats automatic updates as unavailable. `port`, `token` and `job_path`
// never change and are read without a lock. The job lives behind the job lock, which is
// always taken before the UpdateState lock when both are needed.
class UpdateControl final {
public:
    // Changes of the job are stamped with `clock`, which must outlive the state. The
    // automatic install runs `shutdown` before its restart.
    UpdateControl(std::uint16_t listener_port, std::string control_token, std::filesystem::path job_file = {},
                  std::optional<UpdateJob> job = std::nullopt, const base::Clock& clock = base::Clock::system(),
                  PrepareShutdown shutdown = {})
        : port(listener_port), token(std::move(control_token)), job_path(std::move(job_file)),
          prepare_shutdown(std::move(shutdown)), m_clock(&clock), m_job(std::move(job)) {}

    UpdateControl(const UpdateControl&) = delete;
    UpdateControl& operator=(const UpdateControl&) = delete;

    // The listener's port on 127.0.0.1, chosen by the system.
    const std::uint16_t port;
    // 64 lowercase hexadecimal digits, new at every launch, handed to the sidecar. Secret:
    // never logged.
    const std::string token;
    // "updates/desktop-job.json" under the updater's data directory.
    const std::filesystem::path job_path;
    // What the windows do before the restart of an automatic install; may be empty.
    const PrepareShutdown prepare_shutdown;

    const base::Clock& clock() const { return *m_clock; }

    // An edit applied to a copy of the job; it must not wait, lock or send anything.
    using Edit = std::function<void(UpdateJob&)>;

    // The one operation that changes a running job. Under the job lock: refuses with
    // "update_job_not_found" unless the slot holds a job of exactly this id; applies the
    // edit to a copy, adds 1 to its revision and stamps updatedAt (also when the edit
    // changed nothing); with Persist::Yes saves the copy (a failed save is the result, and
    // the slot, the file and the windows see nothing); puts the copy into the slot and
    // sends "update:job" with it to every window. So the file, the slot and the events
    // follow the order of the revisions. The result is the copy.
    //
    // The event is handed to App::emit while the lock is held. That only queues it for the
    // windows and never waits for the main thread, which may itself be waiting for the
    // job lock (get_update_job_status). Any thread.
    [[nodiscard]] std::expected<UpdateJob, std::string> change(const shell::App& app, std::string_view job_id,
                                                               Persist persist, const Edit& edit);

    // A copy of the job in the slot, if any. Any thread.
    std::optional<UpdateJob> job() const;

    // Runs `visit` on the slot under the job lock, for the requests that decide and
    // change in one holding (creating and settling a job). `visit` may save the job and
    // send "update:job" (both queue or write without waiting for another lock), and must
    // not take the job lock again.
    template <class Visit>
    auto with_job(Visit&& visit) {
        std::lock_guard lock(m_job_mutex);
        return std::forward<Visit>(visit)(m_job);
    }

private:
    const base::Clock* m_clock;
    mutable std::mutex m_job_mutex;
    std::optional<UpdateJob> m_job;  // guarded by m_job_mutex
};

// Sends "update:job" with the job's JSON form to every window.
void announce(const shell::App& app, const UpdateJob& job);

// The job step of download progress (updater::JobProgress): records the counts on the job
// of that id while it is downloading, without saving, through UpdateControl::change. Does
// nothing when the service does not run or holds no job of that id. Any thread.
void record_download_progress(const shell::App& app, const std::string& job_id, std::uint64_t received,
                              std::optional<std::uint64_t> total);

}  // namespace updater::jobs
