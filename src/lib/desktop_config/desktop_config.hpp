#pragma once
// "desktop.json" in the data directory: the desktop's (field-less) settings record and
// the legacy "remoteSidecar" member that the page may be told about and may clear.
//
// get/save use plain reads and writes; the legacy check and clearing use the secure
// file functions (owner-only modes). The functions take no lock and send no event.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/json.hpp"
#include "base/json_read.hpp"

namespace desktop_config {

// The desktop's settings. It has no fields: written and replied as {}.
struct DesktopConfig {
    // Accepts an object with any members (ignored) or an empty array.
    [[nodiscard]] static base::Decoded<DesktopConfig> from_json(const base::Json& value);
};

// Reply of `check_legacy_remote_sidecar`: {"showNotice": …}.
struct LegacyRemoteSidecarNotice {
    bool show_notice = false;
};

// The replied forms, found by base::Json's conversions: base::Json(notice).
void to_json(base::Json& out, const DesktopConfig& config);
void to_json(base::Json& out, const LegacyRemoteSidecarNotice& notice);

// The data directory joined with "desktop.json"; nothing without a home directory.
std::optional<std::filesystem::path> config_path();

// The whole file read through the secure read, as a value whose objects keep their
// members in ascending byte order of the keys; nothing when the file does not exist.
// Errors: "failed to read <path>: <error>", "failed to parse <path>: <message>".
[[nodiscard]] std::expected<std::optional<nlohmann::json>, std::string> read_raw_desktop_config(const std::filesystem::path& path);

// Command `get_desktop_config`: always {}; a read or parse failure is logged.
DesktopConfig get_desktop_config();

// Command `save_desktop_config`: writes the two bytes {} over the file with a plain
// write. Errors: "no home dir" or the bare system error text.
[[nodiscard]] std::expected<void, std::string> save_desktop_config(const DesktopConfig& config);

// Command `check_legacy_remote_sidecar`: whether the file holds an enabled legacy entry
// with a url. False without a home directory or file.
[[nodiscard]] std::expected<LegacyRemoteSidecarNotice, std::string> check_legacy_remote_sidecar();

// Command `clear_legacy_remote_sidecar`: removes "remoteSidecar" and rewrites the rest
// sorted and pretty-printed through the secure write; writes nothing when there is no
// such member. Errors: "no home dir", the read and parse errors above,
// "failed to write <path>: <error>".
[[nodiscard]] std::expected<void, std::string> clear_legacy_remote_sidecar();

}  // namespace desktop_config
