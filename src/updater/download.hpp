#pragma once
// The download pipeline: claim the download slot, check for the release, stream and
// verify its bundle, and hold it in UpdateState for a later install. It never installs.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "shell/shell.hpp"
#include "updater/payloads.hpp"

namespace updater {

// One run of the download. The arguments become the request's DownloadIdentity (request
// id and version trimmed, channel normalized); the reply carries those values.
//
// The run claims the download slot, checks the channel's manifest (fetch_update), and
// replies "not-available" when there is no newer release and "version-changed", with the
// fresh candidate, when the release is not exactly the expected version; both end the
// claim and set the display candidate. Otherwise it streams the bundle with
// "update:download-progress" reports at most every 150 ms of the UpdateState clock (plus
// a final one), has it verified, holds it through UpdateState::finish_download with
// "update:downloaded", and replies "downloaded".
//
// Errors: the identity's texts and the claim's refusals change nothing and send nothing;
// a failed check, and "download failed: " with the component's text, also go out as
// "update:error" and end the claim. A run whose claim was taken away meanwhile still runs
// to its end, silently, and its bundle is dropped. Blocks its caller; any thread but the
// main thread.
[[nodiscard]] std::expected<DownloadUpdateResult, std::string> download_update_from(
    const shell::App& app, std::string_view request_id, std::string_view channel, std::string_view expected_version,
    std::optional<std::string> candidate_request_id, std::optional<std::string> candidate_checked_at);

// The command download_update: download_update_from with the page's arguments, its reply
// in JSON form.
[[nodiscard]] std::expected<base::Json, std::string> download_update(shell::App app, std::string download_request_id,
                                                                     std::string channel, std::string expected_version,
                                                                     std::optional<std::string> candidate_request_id,
                                                                     std::optional<std::string> candidate_checked_at);

}  // namespace updater
