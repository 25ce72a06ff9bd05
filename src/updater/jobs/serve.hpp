#pragma once
// Serving the update-control service: one request line and one reply line per
// connection, and the job status that both the "status" command and the web user
// interface's command get_update_job_status report.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/unique_fd.hpp"
#include "shell/shell.hpp"
#include "updater/jobs/control.hpp"
#include "updater/jobs/job.hpp"
#include "updater/jobs/loopback.hpp"
#include "updater/jobs/request.hpp"

namespace updater::jobs {

struct JobStatus {
    bool supported = false;               // the update-control service runs
    std::optional<std::string> reason;    // "update_native_unavailable" when not supported
    std::string current_version;          // the running application's version
    std::optional<UpdateJob> job;         // a copy of the job in the slot
};

// Keys "supported", "reason" (only when present), "currentVersion", "job" (null when
// absent; the job in its own field order), for the command bridge.
void to_json(base::Json& json, const JobStatus& status);

// The web user interface's command get_update_job_status (main thread, within the
// dispatch) and the control command "status" (accept thread). Holds the job lock only
// while it copies the job.
JobStatus get_update_job_status(const shell::App& app);

// The application's own version text, from the package information.
std::string running_version(const shell::App& app);

// Serves one accepted connection: reads one request line under `limits`, parses the
// envelope, checks the token, carries out the command and writes one reply line, then
// closes the connection on every path. A reply that cannot be written is dropped; what
// the command changed stays changed. Runs on the accept thread, one connection at a time.
void serve(const shell::App& app, base::UniqueFd connection, const ConnectionLimits& limits = {});

// The request of an acceptable line whose token is the service's, or the error code to
// answer: "update_invalid_request" when there is no line or it is not one envelope
// (whatever token it carries), "update_control_unauthorized" when the token differs. The
// token is compared in constant time. Pure; any thread.
[[nodiscard]] std::expected<Request, std::string> accept_request(std::optional<std::string_view> line,
                                                                 std::string_view token);

// The reply line: {"result": value} on success, {"error": text} on failure, written
// compact with the keys of every object at any depth in ascending byte order, then LF.
std::string reply_line(const std::expected<base::Json, std::string>& outcome);

}  // namespace updater::jobs
