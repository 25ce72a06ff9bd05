#pragma once
// The request identities the update commands build from their arguments, the channel
// rule, fresh checks and the candidate they yield, and the updater's timestamps.

#include <atomic>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "base/json.hpp"
#include "updater/component/release.hpp"

namespace updater {

// The fields an install and a download request are known by. Identities live in memory
// only. Two identities are the same request when request_id, channel and version are
// equal byte for byte; the candidate fields ride along untested.
struct IdentityFields {
    std::string request_id;  // trimmed, never empty
    std::string channel;     // "stable" or "beta"
    std::string version;     // the expected version, trimmed, never empty
    std::optional<std::string> candidate_request_id;
    std::optional<std::string> candidate_checked_at;
};

// Distinct types, so that an install's identity is never tested against the download
// slot by mistake. A held download becomes an install through its fields.
struct InstallIdentity : IdentityFields {};
struct DownloadIdentity : IdentityFields {};

// True when `slot` holds an identity of the same request as `identity`.
template <class Identity>
bool holds(const std::optional<Identity>& slot, const IdentityFields& identity) {
    return slot && slot->request_id == identity.request_id && slot->channel == identity.channel &&
           slot->version == identity.version;
}

// An installed update that waits for the application's restart.
struct ReadyIdentity {
    std::string install_request_id;
    std::string channel;
    std::string version;
    std::string ready_at;  // a timestamp of now_iso8601
};

// One fresh check, used only to label the candidate it yields.
struct CheckIdentity {
    std::string request_id;
    std::string source;
    std::string channel;
    std::string checked_at;
};

// The candidate the web user interface is shown.
struct UpdateAvailable {
    std::string request_id;
    std::string source;
    std::string channel;
    std::string checked_at;
    std::string version;
    std::optional<std::string> body;
    std::optional<std::string> date;  // date_text of the publication date
};

// Keys "requestId", "source", "channel", "checkedAt", "version", "body", "date" in that
// order; an absent body or date is written as null, never left out.
base::Json to_json(const UpdateAvailable& candidate);

// The channel rule of both roads: Unicode white space is trimmed from both ends, then
// "stable" and "beta" are kept and "alpha" becomes "beta", compared exactly. Anything
// else fails with "invalid channel: " and the text exactly as received.
[[nodiscard]] std::expected<std::string, std::string> normalize_channel(std::string_view channel);

// The value with Unicode white space trimmed from both ends; when nothing is left, fails
// with `name` and " is required".
[[nodiscard]] std::expected<std::string, std::string> require_non_empty(std::string_view name, std::string_view value);

// The identity of an install or download request from the command's arguments, tested
// in this order: the request id (required), the channel (the channel rule), the expected
// version (required). The first failure is the result. The candidate arguments are kept
// as given.
[[nodiscard]] std::expected<InstallIdentity, std::string> parse_install_identity(
    std::string_view install_request_id, std::string_view channel, std::string_view expected_version,
    std::optional<std::string> candidate_request_id, std::optional<std::string> candidate_checked_at);
[[nodiscard]] std::expected<DownloadIdentity, std::string> parse_download_identity(
    std::string_view download_request_id, std::string_view channel, std::string_view expected_version,
    std::optional<std::string> candidate_request_id, std::optional<std::string> candidate_checked_at);

// Numbers the fresh checks of this process; starts at 1. Shared without a lock.
extern std::atomic<std::uint64_t> REQUEST_COUNTER;

// "native-install-fresh-<milliseconds since the epoch>-<counter>", taking the next
// value of `counter`, so that checks running at once get distinct ids. Any thread.
std::string next_check_request_id(const base::Clock& clock = base::Clock::system(),
                                  std::atomic<std::uint64_t>& counter = REQUEST_COUNTER);

// The record of a fresh check of `channel` (already normalized) made now: a new check
// request id, the source "install-fresh" and the time.
CheckIdentity fresh_check(std::string channel, const base::Clock& clock = base::Clock::system(),
                          std::atomic<std::uint64_t>& counter = REQUEST_COUNTER);

// The clock's time as UTC "YYYY-MM-DDTHH:MM:SS.mmmZ", milliseconds truncated; a time
// before the epoch reads as the epoch.
std::string now_iso8601(const base::Clock& clock = base::Clock::system());

// The candidate for `release` as found by `check`.
UpdateAvailable candidate_from_update(const component::Release& release, const CheckIdentity& check);

}  // namespace updater
