#pragma once
// The one shared state of the updater: which request owns it (an interactive install,
// an interactive download or an automatic update job), the verified download that waits
// to be installed, and the installed update that waits for the restart.

#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.hpp"
#include "updater/identity.hpp"
#include "updater/payloads.hpp"
#include "updater/component/release.hpp"

namespace updater {

// A verified download: the component's release record, kept whole because the component
// installs from it, and the complete bundle.
struct HeldArtifact {
    component::Release release;
    std::vector<std::uint8_t> bytes;
};

// The refusals of begin_install and begin_download.
inline constexpr std::string_view refused_automatic_update = "an automatic update is in progress";
inline constexpr std::string_view refused_ready = "update is already ready to restart";
inline constexpr std::string_view refused_another_install = "another update install is already in progress";
inline constexpr std::string_view refused_download_or_held = "an update download is in progress or ready to install";
inline constexpr std::string_view refused_install = "an update install is already in progress";
inline constexpr std::string_view refused_download = "an update download is already in progress";

// The slots; each starts empty.
//  - downloaded is set exactly when artifact is: they are stored, taken and dropped together.
//  - ready, once set, stays set until the process ends.
//  - auto_job_id is set when the update-control service accepts a job and emptied only
//    when that job fails.
struct UpdateStateInner {
    std::optional<HeldArtifact> artifact;
    std::optional<std::string> auto_job_id;
    std::optional<UpdateAvailable> display_candidate;
    std::optional<InstallIdentity> install;
    std::optional<DownloadIdentity> download;
    std::optional<DownloadIdentity> downloaded;
    std::optional<ReadyIdentity> ready;
};

// Managed once by the application core before the application is built, and never
// replaced. Every method is safe from any thread: it takes the lock on entry and
// releases it on return, and while holding it neither waits, takes another lock nor
// sends an event. Callers that also need the update-control job lock take that first.
//
// Methods that take an identity act on a slot only while it holds that request (same
// request id, channel and version); a request that was superseded gets nothing.
class UpdateState final {
public:
    // `clock` stamps the ready and downloaded times; it must outlive the state.
    explicit UpdateState(const base::Clock& clock = base::Clock::system()) : m_clock(&clock) {}

    UpdateState(const UpdateState&) = delete;
    UpdateState& operator=(const UpdateState&) = delete;

    // The updater's time: the timestamps of its records and the monotonic time that
    // spaces the progress reports of a download.
    const base::Clock& clock() const { return *m_clock; }

    // Claims the install slot, or refuses with the first that applies of: an automatic
    // job holds the updater, an update is ready, an install runs, a download runs or is
    // held. A refusal changes nothing.
    [[nodiscard]] std::expected<void, std::string> begin_install(InstallIdentity identity);

    // Claims the download slot, or refuses with the first that applies of: a job other
    // than this request holds the updater (a job's download carries the job's id), an
    // update is ready, an install runs, a download runs. A held download for another
    // channel or version is discarded on success; one for the same stays.
    [[nodiscard]] std::expected<void, std::string> begin_download(DownloadIdentity identity);

    // Stores the verified download of the request that owns the download slot, in place
    // of any held before, and gives the "update:downloaded" payload. Otherwise (no longer
    // the owner, or an update is ready) the artifact is discarded and nothing changes.
    [[nodiscard]] std::optional<UpdateDownloaded> finish_download(const DownloadIdentity& identity,
                                                                  HeldArtifact artifact);

    // Marks the owner of the install slot's update ready and gives the "update:ready"
    // payload; nothing when it no longer owns the slot or an update is already ready.
    [[nodiscard]] std::optional<UpdateReady> mark_ready(const InstallIdentity& identity);

    // True when nothing is ready and the install slot holds this request.
    [[nodiscard]] bool should_emit_install_event(const InstallIdentity& identity) const;

    // True when nothing is ready, nothing is downloaded and the download slot holds this
    // request.
    [[nodiscard]] bool should_emit_download_progress(const DownloadIdentity& identity) const;

    // Empties the install (or download) slot when nothing is ready and the slot holds this
    // request, in one holding of the lock; true when it did. Of two racing callers only
    // the owner is told to report its error.
    [[nodiscard]] bool release_install_for_error(const InstallIdentity& identity);
    [[nodiscard]] bool release_download_for_error(const DownloadIdentity& identity);

    // Ends the request that owns the slot without an update to keep: empties the slot and
    // puts `candidate` (possibly none) in display_candidate. When the request no longer
    // owns the slot the candidate is discarded. Whether an update is ready does not matter.
    void replace_display_candidate_from_install_fresh(const InstallIdentity& identity,
                                                      std::optional<UpdateAvailable> candidate);
    void replace_display_candidate_from_download_fresh(const DownloadIdentity& identity,
                                                       std::optional<UpdateAvailable> candidate);

    // Hands the held download of `channel` and `version` to an install: with `job_id`
    // only to the job that holds the updater, without it only while no job does. The
    // downloaded identity becomes the install identity. Nothing, and no change, otherwise.
    [[nodiscard]] std::optional<HeldArtifact> take_downloaded_owned(std::string_view channel,
                                                                    std::string_view version,
                                                                    std::optional<std::string_view> job_id);

    // Runs `visit` on the slots under the lock and returns a copy of what it returns, for the
    // operations that act on several slots at once (the update-control service, clearing
    // a held download, a job's failure) and for reading them. `visit` gets the slots only:
    // it must not send events, wait, or take a lock.
    template <class Visit>
    auto with_slots(Visit&& visit) {
        std::lock_guard lock(m_mutex);
        return std::forward<Visit>(visit)(m_slots);
    }
    template <class Visit>
    auto with_slots(Visit&& visit) const {
        std::lock_guard lock(m_mutex);
        return std::forward<Visit>(visit)(std::as_const(m_slots));
    }

private:
    const base::Clock* m_clock;
    mutable std::mutex m_mutex;
    UpdateStateInner m_slots;  // guarded by m_mutex
};

}  // namespace updater
