/*
 * Each method takes the mutex once, checks its guards and only then changes the slots, so a call
 * that is turned away leaves them as they were. An interactive update either claims the install
 * slot directly or goes through a download: begin_download claims, finish_download turns the claim
 * into a held bundle, and take_downloaded_owned turns that into an install claim. mark_ready ends
 * an install that succeeded. The release and replace methods end a request that brought no update.
 */
#include "updater/state.hpp"

namespace updater {

namespace {

std::unexpected<std::string> refuse(std::string_view text) { return std::unexpected(std::string(text)); }

// The request id is left out on purpose: a new request for the same channel and version still
// counts as the same release.
bool same_release(const IdentityFields& held, const IdentityFields& identity) {
    return held.channel == identity.channel && held.version == identity.version;
}

}  // namespace

std::expected<void, std::string> UpdateState::begin_install(InstallIdentity identity) {
    std::lock_guard lock(m_mutex);
    if (m_slots.auto_job_id) return refuse(refused_automatic_update);
    if (m_slots.ready) return refuse(refused_ready);
    if (m_slots.install) return refuse(refused_another_install);
    if (m_slots.download || m_slots.downloaded) return refuse(refused_download_or_held);
    m_slots.install = std::move(identity);
    return {};
}

std::expected<void, std::string> UpdateState::begin_download(DownloadIdentity identity) {
    // A discarded bundle is freed after the lock is released.
    std::optional<HeldArtifact> discarded;
    std::lock_guard lock(m_mutex);
    // A job passes its own guard by using its id as the request id: with auto_job_id "a", request
    // "a" goes on and request "b" is refused.
    if (m_slots.auto_job_id && *m_slots.auto_job_id != identity.request_id) return refuse(refused_automatic_update);
    if (m_slots.ready) return refuse(refused_ready);
    if (m_slots.install) return refuse(refused_install);
    if (m_slots.download) return refuse(refused_download);
    // Identity and bundle leave together, which keeps downloaded and artifact set or empty as a
    // pair.
    if (m_slots.downloaded && !same_release(*m_slots.downloaded, identity)) {
        m_slots.downloaded.reset();
        discarded = std::exchange(m_slots.artifact, std::nullopt);
    }
    m_slots.download = std::move(identity);
    return {};
}

std::optional<UpdateDownloaded> UpdateState::finish_download(const DownloadIdentity& identity, HeldArtifact artifact) {
    // Declared before the lock, so it is destroyed after the unlock. On an early return it still
    // holds the new bundle; after the swap below it holds the replaced one, if any.
    std::optional<HeldArtifact> discarded{std::move(artifact)};
    std::lock_guard lock(m_mutex);
    if (m_slots.ready || !holds(m_slots.download, identity)) return std::nullopt;
    const std::string downloaded_at = now_iso8601(*m_clock);
    m_slots.download.reset();
    m_slots.display_candidate.reset();
    m_slots.downloaded = identity;
    std::swap(m_slots.artifact, discarded);
    return UpdateDownloaded{identity.request_id, identity.channel, identity.version, downloaded_at};
}

std::optional<UpdateReady> UpdateState::mark_ready(const InstallIdentity& identity) {
    std::lock_guard lock(m_mutex);
    if (m_slots.ready || !holds(m_slots.install, identity)) return std::nullopt;
    // The time is read before any slot changes, and the record and the payload share the one
    // value.
    const std::string ready_at = now_iso8601(*m_clock);
    m_slots.install.reset();
    m_slots.display_candidate.reset();
    m_slots.ready = ReadyIdentity{identity.request_id, identity.channel, identity.version, ready_at};
    return UpdateReady{identity.request_id, identity.channel, identity.version, ready_at};
}

bool UpdateState::should_emit_install_event(const InstallIdentity& identity) const {
    std::lock_guard lock(m_mutex);
    return !m_slots.ready && holds(m_slots.install, identity);
}

bool UpdateState::should_emit_download_progress(const DownloadIdentity& identity) const {
    std::lock_guard lock(m_mutex);
    // A bundle for the same release can stay held while it is downloaded again; that second
    // download then reports no progress.
    return !m_slots.ready && !m_slots.downloaded && holds(m_slots.download, identity);
}

bool UpdateState::release_install_for_error(const InstallIdentity& identity) {
    std::lock_guard lock(m_mutex);
    // The slot is emptied under the same lock, so a second call for this request finds nothing and
    // gets false.
    if (m_slots.ready || !holds(m_slots.install, identity)) return false;
    m_slots.install.reset();
    return true;
}

bool UpdateState::release_download_for_error(const DownloadIdentity& identity) {
    std::lock_guard lock(m_mutex);
    if (m_slots.ready || !holds(m_slots.download, identity)) return false;
    m_slots.download.reset();
    return true;
}

void UpdateState::replace_display_candidate_from_install_fresh(const InstallIdentity& identity,
                                                               std::optional<UpdateAvailable> candidate) {
    std::lock_guard lock(m_mutex);
    if (!holds(m_slots.install, identity)) return;
    m_slots.install.reset();
    m_slots.display_candidate = std::move(candidate);
}

void UpdateState::replace_display_candidate_from_download_fresh(const DownloadIdentity& identity,
                                                                std::optional<UpdateAvailable> candidate) {
    std::lock_guard lock(m_mutex);
    if (!holds(m_slots.download, identity)) return;
    m_slots.download.reset();
    m_slots.display_candidate = std::move(candidate);
}

std::optional<HeldArtifact> UpdateState::take_downloaded_owned(std::string_view channel, std::string_view version,
                                                               std::optional<std::string_view> job_id) {
    std::lock_guard lock(m_mutex);
    // An empty job_id never equals a job's id, so an interactive call is turned away while a job
    // holds the updater, and a job's call once none does.
    const bool holder = m_slots.auto_job_id ? job_id == std::string_view(*m_slots.auto_job_id) : !job_id;
    if (!holder) return std::nullopt;
    if (!m_slots.downloaded || m_slots.downloaded->channel != channel || m_slots.downloaded->version != version) {
        return std::nullopt;
    }
    m_slots.install = InstallIdentity{std::move(*m_slots.downloaded)};
    // Moving the value out leaves the optional engaged, so it has to be reset explicitly.
    m_slots.downloaded.reset();
    // The exchange empties the slot as well; a plain move would leave it set with a hollow bundle.
    return std::exchange(m_slots.artifact, std::nullopt);
}

}  // namespace updater
