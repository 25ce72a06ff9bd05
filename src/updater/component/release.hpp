#pragma once
// The release record that the component gives for a check. The updater keeps it whole
// and hands it back to the component for the download and the install.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace updater::component {

// A publication date as the component parsed it from the manifest: a civil date and
// time together with the UTC offset it was written at.
struct PublicationDate {
    std::int32_t year = 1970;
    std::uint8_t month = 1;
    std::uint8_t day = 1;
    std::uint8_t hour = 0;
    std::uint8_t minute = 0;
    std::uint8_t second = 0;
    std::uint32_t nanosecond = 0;
    // Seconds east of UTC; negative west of it.
    std::int32_t offset_seconds = 0;
};

// Whether addresses whose scheme is plain "http" are fetched. The updater settings decide;
// HTTPS is always allowed.
enum class InsecureTransport { Refused, Allowed };

struct Release {
    // The version as the manifest wrote it (a semantic version, perhaps after a "v").
    std::string version;
    std::optional<std::string> notes;
    std::optional<PublicationDate> date;
    // The minisign signature of the bundle: standard base64 of the whole signature file.
    std::string signature;
    std::string download_url;
    // The limit on the whole download; none means the download may take any time.
    std::optional<std::chrono::milliseconds> timeout;
    // The configured public key the bundle must be signed with (base64 of the whole
    // minisign public-key file) and the transport rule of the settings that found it.
    std::string pubkey;
    InsecureTransport transport = InsecureTransport::Refused;
};

// An RFC 3339 date and time ("2025-03-04T05:06:07.25+08:00"): "T" and "Z" in either
// case, a fraction of any length (digits past the ninth are dropped) and a numeric offset
// or "Z". A leap second (second 60) is refused, since the date is only shown. The error
// names the first part that is wrong.
[[nodiscard]] std::expected<PublicationDate, std::string> parse_rfc3339(std::string_view text);

// The date as the web user interface is shown it: "2025-03-04 5:06:07.0 +00:00:00".
// The year has at least four digits, the hour no leading zero, the fraction of the
// second its trailing zeros removed but keeps at least one digit, and the offset is
// signed hours, minutes and seconds.
std::string date_text(const PublicationDate& date);

}  // namespace updater::component
