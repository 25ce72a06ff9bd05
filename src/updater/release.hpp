#pragma once
// The release record that the shell's updater component gives for a check. The updater
// keeps it whole and hands it back to the component for the download and the install.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace updater {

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

struct Release {
    std::string version;
    std::optional<std::string> notes;
    std::optional<PublicationDate> date;
    std::string signature;
    std::string download_url;
    std::optional<std::chrono::milliseconds> timeout;
};

// The date as the web user interface is shown it: "2025-03-04 5:06:07.0 +00:00:00".
// The year has at least four digits, the hour no leading zero, the fraction of the
// second its trailing zeros removed but keeps at least one digit, and the offset is
// signed hours, minutes and seconds.
std::string date_text(const PublicationDate& date);

}  // namespace updater
