// Publication dates: reading RFC 3339 and the text the web user interface is shown.

#include <gtest/gtest.h>

#include "support/case_name.hpp"
#include "updater/case_print.hpp"
#include "updater/component/release.hpp"

namespace updater_test {
namespace {

using updater::component::date_text;
using updater::component::parse_rfc3339;
using updater::component::PublicationDate;

struct ReadCase {
    std::string name;
    std::string text;
    // Written in the order year, month, day, hour, minute, second, nanoseconds, offset in seconds
    // east of UTC.
    PublicationDate date;
};

class Rfc3339Read : public ::testing::TestWithParam<ReadCase> {};

TEST_P(Rfc3339Read, reads_the_date_time_fraction_and_offset) {
    const auto date = parse_rfc3339(GetParam().text);
    ASSERT_TRUE(date.has_value()) << date.error();
    // The dates are compared through their text, so a mismatch prints as two readable dates.
    EXPECT_EQ(date_text(*date), date_text(GetParam().date));
    EXPECT_EQ(date->offset_seconds, GetParam().date.offset_seconds);
}

// The time is kept as written and not moved to UTC: 23:59:59 at +08:00 stays 23:59:59 with an
// offset of 8 * 3600 = 28800. Digits after the ninth are cut, not rounded, so .0000000019 gives 1
// nanosecond and not 2. The offset -00:00 reads as plain zero.
INSTANTIATE_TEST_SUITE_P(
    Cases, Rfc3339Read,
    ::testing::Values(ReadCase{"utc", "2025-03-04T05:06:07Z", {2025, 3, 4, 5, 6, 7, 0, 0}},
                      ReadCase{"lower_case_t_and_z", "2025-03-04t05:06:07z", {2025, 3, 4, 5, 6, 7, 0, 0}},
                      ReadCase{"fraction_east", "2025-03-04T23:59:59.25+08:00", {2025, 3, 4, 23, 59, 59, 250'000'000, 28800}},
                      ReadCase{"fraction_past_nanoseconds_is_dropped", "2024-12-31T00:00:00.0000000019-05:30",
                               {2024, 12, 31, 0, 0, 0, 1, -(5 * 3600 + 30 * 60)}},
                      ReadCase{"leap_day", "2024-02-29T12:00:00-00:00", {2024, 2, 29, 12, 0, 0, 0, 0}}),
    test_support::case_name);

struct ReleaseRefusalCase {
    std::string name;
    std::string text;
    std::string error;
};

class Rfc3339Refusal : public ::testing::TestWithParam<ReleaseRefusalCase> {};

TEST_P(Rfc3339Refusal, names_what_is_wrong) {
    const auto date = parse_rfc3339(GetParam().text);
    ASSERT_FALSE(date.has_value());
    // Each case gives only the telling part of the message, which leaves the rest of the wording
    // free to change.
    EXPECT_NE(date.error().find(GetParam().error), std::string::npos) << date.error();
}

// Second 60 is refused although RFC 3339 allows it for leap seconds. The days of a month depend on
// the year: February 29 fails in 2023, while the read cases accept it in 2024. A single space
// after the Z fails too, so the text must end with the offset.
INSTANTIATE_TEST_SUITE_P(
    Cases, Rfc3339Refusal,
    ::testing::Values(ReleaseRefusalCase{"date_only", "2025-03-04", "\"T\" after the date"},
                      ReleaseRefusalCase{"no_offset", "2025-03-04T05:06:07", "\"Z\" or an offset"},
                      ReleaseRefusalCase{"space_instead_of_t", "2025-03-04 05:06:07Z", "\"T\" after the date"},
                      ReleaseRefusalCase{"month_13", "2025-13-04T05:06:07Z", "month 13"},
                      ReleaseRefusalCase{"february_29_of_a_common_year", "2023-02-29T05:06:07Z", "day 29"},
                      ReleaseRefusalCase{"hour_24", "2025-03-04T24:00:00Z", "time is out of range"},
                      ReleaseRefusalCase{"leap_second", "2016-12-31T23:59:60Z", "time is out of range"},
                      ReleaseRefusalCase{"empty_fraction", "2025-03-04T05:06:07.Z", "digits after the decimal point"},
                      ReleaseRefusalCase{"offset_without_colon", "2025-03-04T05:06:07+0800", "an offset"},
                      ReleaseRefusalCase{"offset_hour_24", "2025-03-04T05:06:07+24:00", "offset is out of range"},
                      ReleaseRefusalCase{"trailing_text", "2025-03-04T05:06:07Z ", "\"Z\" or an offset"},
                      ReleaseRefusalCase{"two_digit_year", "25-03-04T05:06:07Z", "four-digit year"}),
    test_support::case_name);

struct DateCase {
    std::string name;
    PublicationDate date;
    std::string text;
};

class DateText : public ::testing::TestWithParam<DateCase> {};

TEST_P(DateText, writes_the_publication_date_with_a_short_hour_a_trimmed_fraction_and_a_signed_offset) {
    EXPECT_EQ(date_text(GetParam().date), GetParam().text);
}

// The fraction loses its trailing zeros but keeps one digit: 250'000'000 gives .25 and 0 gives .0.
// The sign of the offset applies to the whole value, so -(5 * 3600 + 30 * 60 + 15) is written
// -05:30:15. Seconds in an offset cannot come from RFC 3339 text, only from a date built directly.
// The year is padded to four digits, the hour not at all.
INSTANTIATE_TEST_SUITE_P(
    Cases, DateText,
    ::testing::Values(DateCase{"utc_whole_second", {2025, 3, 4, 5, 6, 7, 0, 0}, "2025-03-04 5:06:07.0 +00:00:00"},
                      DateCase{"quarter_second_eight_hours_east",
                               {2025, 3, 4, 23, 59, 59, 250'000'000, 8 * 3600},
                               "2025-03-04 23:59:59.25 +08:00:00"},
                      DateCase{"west_with_minutes_and_seconds",
                               {2024, 12, 31, 0, 0, 0, 1, -(5 * 3600 + 30 * 60 + 15)},
                               "2024-12-31 0:00:00.000000001 -05:30:15"},
                      DateCase{"short_year_is_padded", {999, 1, 2, 10, 0, 0, 500'000'000, 0},
                               "0999-01-02 10:00:00.5 +00:00:00"}),
    test_support::case_name);

}  // namespace
}  // namespace updater_test
