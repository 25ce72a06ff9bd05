#include "telemetry/config.hpp"

#include "base/files.hpp"
#include "base/json.hpp"

namespace telemetry {

namespace {

std::expected<TelemetryConfig, std::string> telemetry_config_from(const base::Json& section) {
    if (!section.is_object()) return std::unexpected(std::string("\"telemetry\" is not an object"));
    TelemetryConfig config;
    if (auto field = section.find("crash_reports"); field != section.end()) {
        if (!field->is_boolean()) return std::unexpected(std::string("\"crash_reports\" is not a boolean"));
        config.crash_reports = field->get<bool>();
    }
    if (auto field = section.find("anon_id"); field != section.end() && !field->is_null()) {
        if (!field->is_string()) return std::unexpected(std::string("\"anon_id\" is not a string"));
        config.anon_id = field->get<std::string>();
    }
    return config;
}

}  // namespace

std::expected<PartialKeloConfig, std::string> parse_partial_kelo_config(std::string_view text) {
    auto root = base::parse_json_strict(text);
    if (!root) return std::unexpected(root.error());
    if (!root->is_object()) return std::unexpected(std::string("the configuration is not an object"));
    PartialKeloConfig config;
    if (auto section = root->find("telemetry"); section != root->end() && !section->is_null()) {
        auto telemetry = telemetry_config_from(*section);
        if (!telemetry) return std::unexpected(telemetry.error());
        config.telemetry = std::move(*telemetry);
    }
    return config;
}

std::optional<TelemetryConfig> read_opt_in(const std::filesystem::path& home) {
    const auto text = base::read_text_file(home / ".kelo" / "config.json");
    if (!text) return std::nullopt;
    auto config = parse_partial_kelo_config(*text);
    if (!config || !config->telemetry || !config->telemetry->crash_reports) return std::nullopt;
    return std::move(config->telemetry);
}

}  // namespace telemetry
