/*
 * Reads an RFC 3339 date into its civil fields and writes such a date as display text. The parser
 * works from left to right at fixed positions up to the seconds, then moves an index over the
 * optional fraction and the offset, and accepts the text only if nothing follows. Neither
 * direction converts to UTC: the clock time stays as written and the offset is kept beside it.
 */
#include "updater/component/release.hpp"

#include <cstdio>
#include <cstdlib>
#include <optional>

namespace updater::component {

namespace {

// The year zero-padded to four digits after its sign, so that a year before 1 AD keeps
// four digits too.
std::string year_text(std::int32_t year) {
    // Widened first, because the absolute value of the lowest 32-bit number does not fit in 32
    // bits.
    const long long value = year;
    char buffer[16];
    // The sign is printed on its own because a width of four would count it: -5 gives "-0005"
    // here, but "-005" from the number alone.
    std::snprintf(buffer, sizeof buffer, "%s%04lld", value < 0 ? "-" : "", std::llabs(value));
    return buffer;
}

// Pads to nine digits before cutting zeros from the end, so leading zeros keep their place:
// 250000000 gives "25", 7 gives "000000007" and 0 gives "0".
std::string fraction_text(std::uint32_t nanosecond) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%09u", static_cast<unsigned>(nanosecond));
    std::string digits = buffer;
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    return digits;
}

std::string offset_text(std::int32_t offset_seconds) {
    const long long offset = offset_seconds;
    // The parts come from the magnitude and the sign from the whole offset, so -1800 gives
    // "-00:30:00" and keeps its sign although the hours are zero.
    const long long magnitude = std::llabs(offset);
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%c%02lld:%02lld:%02lld", offset < 0 ? '-' : '+', magnitude / 3600,
                  magnitude / 60 % 60, magnitude % 60);
    return buffer;
}

// Reads exactly `count` digits at `at`.
std::optional<unsigned> digits(std::string_view text, std::size_t at, std::size_t count) {
    // Text that ends too early gives none, so callers may ask at any position without checking the
    // length.
    if (at + count > text.size()) return std::nullopt;
    unsigned value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(text[i] - '0');
    }
    return value;
}

bool is_leap_year(unsigned year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// `month` must be 1 to 12, since it indexes the table; the parser checks the month before it asks
// for the days.
unsigned days_in_month(unsigned year, unsigned month) {
    static constexpr unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && is_leap_year(year) ? 29 : days[month - 1];
}

bool separator_at(std::string_view text, std::size_t at, char wanted) { return at < text.size() && text[at] == wanted; }

std::unexpected<std::string> malformed(std::string_view what) {
    return std::unexpected("expected " + std::string(what) + " (YYYY-MM-DDTHH:MM:SS[.fraction] and Z or +HH:MM)");
}

}  // namespace

std::expected<PublicationDate, std::string> parse_rfc3339(std::string_view text) {
    const auto year = digits(text, 0, 4);
    if (!year || !separator_at(text, 4, '-')) return malformed("a four-digit year and \"-\"");
    const auto month = digits(text, 5, 2);
    if (!month || !separator_at(text, 7, '-')) return malformed("a two-digit month and \"-\"");
    // Has to come before the day check, which looks the month up in a table.
    if (*month < 1 || *month > 12) return std::unexpected("month " + std::to_string(*month) + " is out of range");
    const auto day = digits(text, 8, 2);
    if (!day) return malformed("a two-digit day");
    if (*day < 1 || *day > days_in_month(*year, *month)) {
        return std::unexpected("day " + std::to_string(*day) + " is out of range for the month");
    }
    if (text.size() <= 10 || (text[10] != 'T' && text[10] != 't')) return malformed("\"T\" after the date");
    const auto hour = digits(text, 11, 2);
    const auto minute = digits(text, 14, 2);
    const auto second = digits(text, 17, 2);
    if (!hour || !separator_at(text, 13, ':') || !minute || !separator_at(text, 16, ':') || !second) {
        return malformed("a time HH:MM:SS");
    }
    if (*hour > 23 || *minute > 59 || *second > 59) return std::unexpected(std::string("the time is out of range"));

    PublicationDate date;
    date.year = static_cast<std::int32_t>(*year);
    date.month = static_cast<std::uint8_t>(*month);
    date.day = static_cast<std::uint8_t>(*day);
    date.hour = static_cast<std::uint8_t>(*hour);
    date.minute = static_cast<std::uint8_t>(*minute);
    date.second = static_cast<std::uint8_t>(*second);

    // The index just past "YYYY-MM-DDTHH:MM:SS", where a fraction or the offset begins.
    std::size_t at = 19;
    if (separator_at(text, at, '.')) {
        ++at;
        const std::size_t first = at;
        // The weight of the first fraction digit in nanoseconds. For ".25" the sum is 2 *
        // 100000000 + 5 * 10000000 = 250000000. After nine digits the weight is 0, so further
        // digits are consumed but add nothing.
        std::uint32_t scale = 100'000'000;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            date.nanosecond += static_cast<std::uint32_t>(text[at] - '0') * scale;
            scale /= 10;
            ++at;
        }
        if (at == first) return malformed("digits after the decimal point");
    }
    if (at < text.size() && (text[at] == 'Z' || text[at] == 'z') && at + 1 == text.size()) return date;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        const auto offset_hour = digits(text, at + 1, 2);
        const auto offset_minute = digits(text, at + 4, 2);
        // The six characters of the offset must end the text. "+08:00" gives 8 * 3600 = 28800
        // seconds; "-00:00" gives 0, the same as "Z".
        if (offset_hour && separator_at(text, at + 3, ':') && offset_minute && at + 6 == text.size()) {
            if (*offset_hour > 23 || *offset_minute > 59) return std::unexpected(std::string("the offset is out of range"));
            const std::int32_t seconds = static_cast<std::int32_t>(*offset_hour * 3600 + *offset_minute * 60);
            date.offset_seconds = text[at] == '-' ? -seconds : seconds;
            return date;
        }
    }
    // Also reached when text follows a "Z" or a complete offset.
    return malformed("\"Z\" or an offset +HH:MM at the end");
}

std::string date_text(const PublicationDate& date) {
    char clock[32];
    // Begins with "-" because the year goes in front and ends with "." because the fraction
    // follows. "2025-03-04T05:06:07.25+08:00" comes out as "2025-03-04 5:06:07.25 +08:00:00".
    std::snprintf(clock, sizeof clock, "-%02u-%02u %u:%02u:%02u.", unsigned{date.month}, unsigned{date.day},
                  unsigned{date.hour}, unsigned{date.minute}, unsigned{date.second});
    return year_text(date.year) + clock + fraction_text(date.nanosecond) + " " + offset_text(date.offset_seconds);
}

}  // namespace updater::component
