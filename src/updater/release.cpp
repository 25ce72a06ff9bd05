#include "updater/release.hpp"

#include <cstdio>
#include <cstdlib>

namespace updater {

namespace {

// The year zero-padded to four digits after its sign, so that a year before 1 AD keeps
// four digits too.
std::string year_text(std::int32_t year) {
    const long long value = year;
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%s%04lld", value < 0 ? "-" : "", std::llabs(value));
    return buffer;
}

std::string fraction_text(std::uint32_t nanosecond) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%09u", static_cast<unsigned>(nanosecond));
    std::string digits = buffer;
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    return digits;
}

std::string offset_text(std::int32_t offset_seconds) {
    const long long offset = offset_seconds;
    const long long magnitude = std::llabs(offset);
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%c%02lld:%02lld:%02lld", offset < 0 ? '-' : '+', magnitude / 3600,
                  magnitude / 60 % 60, magnitude % 60);
    return buffer;
}

}  // namespace

std::string date_text(const PublicationDate& date) {
    char clock[32];
    std::snprintf(clock, sizeof clock, "-%02u-%02u %u:%02u:%02u.", unsigned{date.month}, unsigned{date.day},
                  unsigned{date.hour}, unsigned{date.minute}, unsigned{date.second});
    return year_text(date.year) + clock + fraction_text(date.nanosecond) + " " + offset_text(date.offset_seconds);
}

}  // namespace updater
