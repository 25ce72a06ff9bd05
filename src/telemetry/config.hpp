#pragma once
// The user's reporting preferences, read from the section "telemetry" of
// ~/.kelo/config.json. The host only reads that file.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace telemetry {

struct TelemetryConfig {
    bool crash_reports = false;          // true: the user opted in to reports
    std::optional<std::string> anon_id;  // becomes the reports' user id
};

// The configuration file as far as reporting cares: absent and null "telemetry"
// both mean that the user has not opted in.
struct PartialKeloConfig {
    std::optional<TelemetryConfig> telemetry;
};

// Parses the whole file text. Refuses invalid JSON, anything but white space after
// the document, a root that is not an object, a key given twice at any level, and a
// wrong type under "telemetry", "crash_reports" or "anon_id". Other keys are ignored.
[[nodiscard]] std::expected<PartialKeloConfig, std::string> parse_partial_kelo_config(std::string_view text);

// The preferences of a user who opted in, read from <home>/.kelo/config.json; nothing
// when the file cannot be read or parsed or "crash_reports" is not true.
std::optional<TelemetryConfig> read_opt_in(const std::filesystem::path& home);

}  // namespace telemetry
