/*
 * Reads and writes desktop.json, whose settings record has no fields, and handles the older
 * "remoteSidecar" member that may still be in it. Loading and saving deal only in the empty
 * record, while the legacy check and clearing share read_raw_desktop_config to see the members
 * really present. No state is kept between calls, so each command finds the path and opens the
 * file anew.
 */
#include "lib/desktop_config/desktop_config.hpp"

#include <sys/stat.h>

#include "base/files.hpp"
#include "base/log.hpp"
#include "base/paths.hpp"
#include "file_mode/file_mode.hpp"

namespace desktop_config {

namespace fs = std::filesystem;
using base::Json;

namespace {

constexpr std::string_view legacy_key = "remoteSidecar";

// Each type is tested before its value is read, because get<bool>() throws on anything but a
// boolean. {"remoteSidecar":{"enabled":true,"url":"x"}} gives true; with "enabled":"true" or
// "url":"" the result is false.
bool has_legacy_notice(const nlohmann::json& value) {
    if (!value.is_object()) return false;
    auto legacy = value.find(legacy_key);
    if (legacy == value.end() || !legacy->is_object()) return false;
    auto enabled = legacy->find("enabled");
    auto url = legacy->find("url");
    return enabled != legacy->end() && enabled->is_boolean() && enabled->get<bool>() && url != legacy->end() &&
           url->is_string() && !url->get_ref<const std::string&>().empty();
}

}  // namespace

void to_json(Json& out, const DesktopConfig&) { out = Json::object(); }

void to_json(Json& out, const LegacyRemoteSidecarNotice& notice) { out = Json{{"showNotice", notice.show_notice}}; }

// An object passes whatever it holds, and so does []. An array such as [1] fails as a wrong
// length, and null, numbers or strings fail as a wrong type.
base::Decoded<DesktopConfig> DesktopConfig::from_json(const Json& value) {
    if (value.is_object()) return DesktopConfig{};
    if (value.is_array()) {
        if (value.empty()) return DesktopConfig{};
        return std::unexpected(base::invalid_length(value, "struct DesktopConfig with 0 elements"));
    }
    return std::unexpected(base::invalid_type(value, "struct DesktopConfig"));
}

std::optional<fs::path> config_path() {
    auto dir = base::data_dir();
    if (!dir) return std::nullopt;
    return *dir / "desktop.json";
}

// Only NotFound becomes an empty optional; any other read failure is an error, so callers can tell
// "no file" from "file not readable".
std::expected<std::optional<nlohmann::json>, std::string> read_raw_desktop_config(const fs::path& path) {
    auto text = file_mode::read_to_string_secure(path);
    if (!text) {
        if (text.error().kind == base::ErrorKind::NotFound) return std::nullopt;
        return std::unexpected("failed to read " + base::display(path) + ": " + text.error().message);
    }
    auto parsed = base::parse_json_strict(*text);
    if (!parsed) return std::unexpected("failed to parse " + base::display(path) + ": " + parsed.error());
    // The sorted form is the one written back by the clearing.
    return nlohmann::json(*parsed);
}

DesktopConfig get_desktop_config() {
    auto path = config_path();
    if (!path) return {};
    struct stat status {};
    // A file that cannot be examined, typically because it does not exist yet, is normal and
    // leaves no log entry.
    if (::stat(path->c_str(), &status) != 0) return {};
    auto text = base::read_text_file(*path);
    if (!text) {
        base::log("[desktop_config] read error: " + text.error().message);
        return {};
    }
    // The decoded value is not used further, since every path returns the same empty record;
    // decoding serves to log a damaged file.
    auto config = base::decode_json_text(*text, DesktopConfig::from_json);
    if (!config) base::log("[desktop_config] parse error, using defaults: " + config.error());
    return {};
}

std::expected<void, std::string> save_desktop_config(const DesktopConfig&) {
    auto path = config_path();
    if (!path) return std::unexpected(std::string("no home dir"));
    // The data directory may not exist before the first save, and the write needs it.
    if (auto created = base::create_dir_all(path->parent_path()); !created) {
        return std::unexpected(created.error().message);
    }
    // This replaces the whole content, so a "remoteSidecar" member does not survive a save.
    if (auto written = base::write_file(*path, "{}"); !written) return std::unexpected(written.error().message);
    return {};
}

std::expected<LegacyRemoteSidecarNotice, std::string> check_legacy_remote_sidecar() {
    auto path = config_path();
    if (!path) return LegacyRemoteSidecarNotice{false};
    auto raw = read_raw_desktop_config(*path);
    if (!raw) return std::unexpected(raw.error());
    // The outer layer of raw is the success of the read, the inner one the existence of the file;
    // both must be checked before **raw is used.
    if (!*raw) return LegacyRemoteSidecarNotice{false};
    return LegacyRemoteSidecarNotice{has_legacy_notice(**raw)};
}

std::expected<void, std::string> clear_legacy_remote_sidecar() {
    auto path = config_path();
    if (!path) return std::unexpected(std::string("no home dir"));
    auto raw = read_raw_desktop_config(*path);
    if (!raw) return std::unexpected(raw.error());
    if (!*raw) return {};
    nlohmann::json& value = **raw;
    // The object test must come first, as erasing by key throws on other JSON types. erase returns
    // the number of members removed, so 0 means the file can stay untouched.
    if (!value.is_object() || value.erase(legacy_key) == 0) return {};
    auto written = file_mode::write_secure_atomic(*path, base::to_json_pretty(Json(value)));
    if (!written) return std::unexpected("failed to write " + base::display(*path) + ": " + written.error().message);
    return {};
}

}  // namespace desktop_config
