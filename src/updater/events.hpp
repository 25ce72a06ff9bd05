#pragma once
// The update events, all sent to every window. An event of a request is sent only while
// that request still owns its slot in UpdateState and no update is ready; a request that
// was superseded, cleared or overtaken by a ready update stays silent.
//
// No event is ever sent while the UpdateState lock is held: the emitters ask the state
// (which takes and releases its lock inside each call) and then send a payload record,
// a value that owns its texts. send() takes nothing but such records.
//
// The emitters throttle nothing; the download loops call the progress ones at most once
// per 150 ms plus once at the end. A failure of the shell to send an event is ignored.
// Any thread.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "shell/shell.hpp"
#include "updater/identity.hpp"
#include "updater/payloads.hpp"

namespace updater {

// Sends a payload record under its own event name to every window.
template <class Payload>
void send(const shell::App& app, const Payload& payload) {
    app.emit(Payload::event, to_json(payload));
}

// The job step of download progress: records `received` and `total` on the automatic
// job whose id is `job_id`, and tells the windows through "update:job". It does nothing
// when the update-control service does not run or holds no job of that id. The
// update-control service provides it; an empty function stands for no service.
using JobProgress = std::function<void(const shell::App& app, const std::string& job_id, std::uint64_t received,
                                       std::optional<std::uint64_t> total)>;

// "update:installing" while the install still owns the install slot.
void emit_installing(const shell::App& app, const InstallIdentity& identity);

// "update:progress" while the install still owns the install slot.
void emit_progress(const shell::App& app, const InstallIdentity& identity, std::uint64_t received,
                   std::optional<std::uint64_t> total);

// While the install still owns the install slot: empties the slot, then sends
// "update:error" with the message. Otherwise the message is dropped.
void emit_install_error(const shell::App& app, const InstallIdentity& identity, std::string message);

// First the job step, with the download's request id as the job id (a job's download
// carries the job's id), and only then, while the download still owns the download slot
// and nothing is downloaded or ready, "update:download-progress". The job step runs
// before the UpdateState lock is taken, so the two locks are never held together.
void emit_download_progress(const shell::App& app, const DownloadIdentity& identity, std::uint64_t received,
                            std::optional<std::uint64_t> total, const JobProgress& job_progress);

// While the download still owns the download slot: empties the slot, then sends
// "update:error" with the message; the download's request id goes under
// "installRequestId". Otherwise the message is dropped.
void emit_download_error(const shell::App& app, const DownloadIdentity& identity, std::string message);

}  // namespace updater
