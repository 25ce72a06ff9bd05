#include "updater/identity.hpp"

#include <chrono>

#include "base/text.hpp"

namespace updater {

std::atomic<std::uint64_t> REQUEST_COUNTER{1};

namespace {

// Whole milliseconds since the epoch, truncated; 0 before the epoch.
std::uint64_t unix_millis(const base::Clock& clock) {
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(clock.now().time_since_epoch()).count();
    return millis < 0 ? 0 : static_cast<std::uint64_t>(millis);
}

base::Json optional_text(const std::optional<std::string>& text) {
    return text ? base::Json(*text) : base::Json(nullptr);
}

template <class Identity>
std::expected<Identity, std::string> parse_identity(std::string_view request_id_name, std::string_view request_id,
                                                    std::string_view channel, std::string_view expected_version,
                                                    std::optional<std::string> candidate_request_id,
                                                    std::optional<std::string> candidate_checked_at) {
    auto id = require_non_empty(request_id_name, request_id);
    if (!id) return std::unexpected(std::move(id.error()));
    auto normalized = normalize_channel(channel);
    if (!normalized) return std::unexpected(std::move(normalized.error()));
    auto version = require_non_empty("expectedVersion", expected_version);
    if (!version) return std::unexpected(std::move(version.error()));
    Identity identity;
    identity.request_id = std::move(*id);
    identity.channel = std::move(*normalized);
    identity.version = std::move(*version);
    identity.candidate_request_id = std::move(candidate_request_id);
    identity.candidate_checked_at = std::move(candidate_checked_at);
    return identity;
}

}  // namespace

base::Json to_json(const UpdateAvailable& candidate) {
    base::Json json = base::Json::object();
    json["requestId"] = candidate.request_id;
    json["source"] = candidate.source;
    json["channel"] = candidate.channel;
    json["checkedAt"] = candidate.checked_at;
    json["version"] = candidate.version;
    json["body"] = optional_text(candidate.body);
    json["date"] = optional_text(candidate.date);
    return json;
}

std::expected<std::string, std::string> normalize_channel(std::string_view channel) {
    const std::string_view trimmed = base::trim(channel);
    if (trimmed == "stable") return std::string("stable");
    if (trimmed == "beta" || trimmed == "alpha") return std::string("beta");
    return std::unexpected("invalid channel: " + std::string(channel));
}

std::expected<std::string, std::string> require_non_empty(std::string_view name, std::string_view value) {
    const std::string_view trimmed = base::trim(value);
    if (trimmed.empty()) return std::unexpected(std::string(name) + " is required");
    return std::string(trimmed);
}

std::expected<InstallIdentity, std::string> parse_install_identity(std::string_view install_request_id,
                                                                   std::string_view channel,
                                                                   std::string_view expected_version,
                                                                   std::optional<std::string> candidate_request_id,
                                                                   std::optional<std::string> candidate_checked_at) {
    return parse_identity<InstallIdentity>("installRequestId", install_request_id, channel, expected_version,
                                           std::move(candidate_request_id), std::move(candidate_checked_at));
}

std::expected<DownloadIdentity, std::string> parse_download_identity(std::string_view download_request_id,
                                                                     std::string_view channel,
                                                                     std::string_view expected_version,
                                                                     std::optional<std::string> candidate_request_id,
                                                                     std::optional<std::string> candidate_checked_at) {
    return parse_identity<DownloadIdentity>("downloadRequestId", download_request_id, channel, expected_version,
                                            std::move(candidate_request_id), std::move(candidate_checked_at));
}

std::string next_check_request_id(const base::Clock& clock, std::atomic<std::uint64_t>& counter) {
    const std::uint64_t number = counter.fetch_add(1, std::memory_order_seq_cst);
    return "native-install-fresh-" + std::to_string(unix_millis(clock)) + "-" + std::to_string(number);
}

CheckIdentity fresh_check(std::string channel, const base::Clock& clock, std::atomic<std::uint64_t>& counter) {
    CheckIdentity check;
    check.request_id = next_check_request_id(clock, counter);
    check.source = "install-fresh";
    check.channel = std::move(channel);
    check.checked_at = now_iso8601(clock);
    return check;
}

std::string now_iso8601(const base::Clock& clock) {
    const std::chrono::system_clock::time_point at{std::chrono::milliseconds(unix_millis(clock))};
    return base::format_utc_millis(at);
}

UpdateAvailable candidate_from_update(const component::Release& release, const CheckIdentity& check) {
    UpdateAvailable candidate;
    candidate.request_id = check.request_id;
    candidate.source = check.source;
    candidate.channel = check.channel;
    candidate.checked_at = check.checked_at;
    candidate.version = release.version;
    candidate.body = release.notes;
    if (release.date) candidate.date = component::date_text(*release.date);
    return candidate;
}

}  // namespace updater
