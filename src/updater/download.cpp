#include "updater/download.hpp"

#include "updater/check.hpp"
#include "updater/component/updater.hpp"
#include "updater/events.hpp"
#include "updater/jobs/control.hpp"
#include "updater/progress.hpp"
#include "updater/state.hpp"

namespace updater {

std::expected<DownloadUpdateResult, std::string> download_update_from(
    const shell::App& app, std::string_view request_id, std::string_view channel, std::string_view expected_version,
    std::optional<std::string> candidate_request_id, std::optional<std::string> candidate_checked_at,
    std::optional<local::LocalUpdate> local_update) {
    auto identity = parse_download_identity(request_id, channel, expected_version, std::move(candidate_request_id),
                                            std::move(candidate_checked_at));
    if (!identity) return std::unexpected(std::move(identity.error()));
    const auto state = app.state<UpdateState>();
    if (auto claimed = state->begin_download(*identity); !claimed) return std::unexpected(std::move(claimed.error()));
    const CheckIdentity check = fresh_check(identity->channel, state->clock());

    // Declared before everything the run's endings touch, so that the server is stopped last.
    std::optional<local::LocalSource> source;
    if (local_update) {
        auto served = local::LocalUpdate::serve(std::move(*local_update));
        if (!served) return std::unexpected(std::move(served.error()));
        source.emplace(std::move(*served));
    }
    auto found = source ? source->check(app) : fetch_update(app, identity->channel);
    if (!found) {
        emit_download_error(app, *identity, found.error());
        return std::unexpected(std::move(found.error()));
    }
    if (!*found) {
        state->replace_display_candidate_from_download_fresh(*identity, std::nullopt);
        return DownloadUpdateResult::not_available(*identity);
    }
    const component::Release& release = **found;
    UpdateAvailable candidate = candidate_from_update(release, check);
    if (candidate.version != identity->version) {
        state->replace_display_candidate_from_download_fresh(*identity, candidate);
        return DownloadUpdateResult::version_changed(*identity, std::move(candidate));
    }

    auto bytes = download_with_progress(release, state->clock(), [&](const ProgressReport& at) {
        emit_download_progress(app, *identity, at.received, at.total, jobs::record_download_progress);
    });
    if (!bytes) {
        std::string message = "download failed: " + bytes.error();
        emit_download_error(app, *identity, message);
        return std::unexpected(std::move(message));
    }
    if (auto downloaded = state->finish_download(*identity, HeldArtifact{release, std::move(*bytes)})) {
        send(app, *downloaded);
    }
    return DownloadUpdateResult::downloaded(*identity);
}

std::expected<base::Json, std::string> download_update(shell::App app, std::string download_request_id,
                                                       std::string channel, std::string expected_version,
                                                       std::optional<std::string> candidate_request_id,
                                                       std::optional<std::string> candidate_checked_at) {
    auto result = download_update_from(app, download_request_id, channel, expected_version,
                                       std::move(candidate_request_id), std::move(candidate_checked_at));
    if (!result) return std::unexpected(std::move(result.error()));
    return to_json(*result);
}

}  // namespace updater
