#pragma once
// The four control commands, carried out once the request's token has been accepted.
// Each runs on the update-control accept thread and answers with a value or an error
// text that becomes the reply line.

#include <expected>
#include <string>

#include "base/json.hpp"
#include "shell/shell.hpp"
#include "updater/jobs/control.hpp"
#include "updater/jobs/job.hpp"
#include "updater/jobs/request.hpp"

namespace updater::jobs {

// The reply's "result" of the command, or its error text: "status" gives the job status,
// "submit" and "install" the job, "healthy" null.
[[nodiscard]] std::expected<base::Json, std::string> carry_out(const shell::App& app, UpdateControl& control,
                                                               const Request& request);

// "submit": checks the channel (the channel rule), the id (1 to 100 letters, digits,
// "-", ":" or "_"), and exactly one of a version (1 to 100 bytes, not blank; stored
// trimmed) and a local path ("update_invalid_request" otherwise). A request that repeats
// the current job (same id, channel, path and version) is answered with it as it is; the
// same id otherwise is "update_request_conflict". Then, under the job lock: a job that is
// not final, or anything held in UpdateState, is "update_busy"; the install permission
// check and the local update's loading give their codes. The new job (revision one more
// than the old one's) is saved, holds the updater, is announced, and its task starts.
// A refusal changes nothing.
[[nodiscard]] std::expected<UpdateJob, std::string> submit_job(const shell::App& app, UpdateControl& control,
                                                                const Request::Submit& request);

// "install": "update_job_not_found" unless the slot holds a job of this id; the job
// unchanged while it is installing or restarting; "update_not_downloaded" unless it is
// waiting. A waiting job whose application may not be replaced fails with the permission
// check's code, which is also the answer; otherwise it becomes installing and the
// install worker starts on a thread of its own, not awaited.
[[nodiscard]] std::expected<UpdateJob, std::string> install_job(const shell::App& app, UpdateControl& control,
                                                                const Request::Install& request);

// "healthy": settles a verifying job. When the job's version, the reported one and the
// running one are the same bytes the job succeeds, otherwise it fails with
// "update_sidecar_version_mismatch"; either way its revision goes up, updatedAt is
// stamped, the job file is saved and "update:job" goes out, all under the job lock. No
// job, or one that is not verifying, changes nothing. A job replaced between the look
// and the change gives "update_job_not_found"; a failed save gives its error and leaves
// the job as it was.
[[nodiscard]] std::expected<void, std::string> confirm_health(const shell::App& app, UpdateControl& control,
                                                              const Request::Healthy& request);

}  // namespace updater::jobs
