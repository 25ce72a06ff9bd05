// The channel rule, argument checks, check request ids, timestamps and the candidate
// record.

#include "updater/identity.hpp"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "support/case_name.hpp"
#include "updater/updater_fixture.hpp"

namespace updater_test {
namespace {

using std::chrono::milliseconds;
using std::chrono::system_clock;

struct ChannelCase {
    std::string name;
    std::string given;
    std::string expected;  // the channel, or the error text
    bool accepted;
};

class NormalizeChannel : public ::testing::TestWithParam<ChannelCase> {};

TEST_P(NormalizeChannel, keeps_stable_and_beta_turns_alpha_into_beta_and_refuses_the_rest_as_sent) {
    const auto& c = GetParam();
    const auto result = updater::normalize_channel(c.given);
    if (c.accepted) {
        ASSERT_TRUE(result.has_value()) << result.error();
        EXPECT_EQ(*result, c.expected);
    } else {
        ASSERT_FALSE(result.has_value()) << *result;
        EXPECT_EQ(result.error(), c.expected);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NormalizeChannel,
    ::testing::Values(ChannelCase{"stable", "stable", "stable", true}, ChannelCase{"beta", "beta", "beta", true},
                      ChannelCase{"alpha_with_a_space_on_each_side", " alpha ", "beta", true},
                      ChannelCase{"ideographic_space_and_tab", "\u3000stable\t", "stable", true},
                      ChannelCase{"next_line_and_line_separator", "\u0085beta\u2028", "beta", true},
                      ChannelCase{"capital_beta", "Beta", "invalid channel: Beta", false},
                      ChannelCase{"nightly_keeps_its_spaces_in_the_refusal", " nightly ",
                                  "invalid channel:  nightly ", false},
                      ChannelCase{"empty", "", "invalid channel: ", false},
                      ChannelCase{"space_inside", "be ta", "invalid channel: be ta", false},
                      ChannelCase{"zero_width_space_is_not_white_space", "\u200Bbeta", "invalid channel: \u200Bbeta",
                                  false},
                      ChannelCase{"byte_order_mark_is_not_white_space", "\uFEFFbeta", "invalid channel: \uFEFFbeta",
                                  false},
                      ChannelCase{"mongolian_vowel_separator_is_not_white_space", "beta\u180E",
                                  "invalid channel: beta\u180E", false}),
    test_support::case_name);

// The whole Unicode White_Space property: 25 code points.
TEST(NormalizeChannelWhiteSpace, every_unicode_white_space_character_is_trimmed_from_both_ends) {
    const char* const white_space[] = {"\t", "\n", "\v", "\f", "\r", " ", "\u0085", "\u00A0", "\u1680",
                                       "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006",
                                       "\u2007", "\u2008", "\u2009", "\u200A", "\u2028", "\u2029", "\u202F",
                                       "\u205F", "\u3000"};
    for (const std::string space : white_space) {
        const auto result = updater::normalize_channel(space + "alpha" + space);
        ASSERT_TRUE(result.has_value()) << result.error();
        EXPECT_EQ(*result, "beta");
    }
}

TEST(RequireNonEmpty, trims_unicode_white_space_and_names_a_blank_argument) {
    EXPECT_EQ(updater::require_non_empty("expectedVersion", "\u00A01.5.0 \n").value(), "1.5.0");
    EXPECT_EQ(updater::require_non_empty("expectedVersion", " \u2003\t").error(), "expectedVersion is required");
    EXPECT_EQ(updater::require_non_empty("installRequestId", "").error(), "installRequestId is required");
}

struct ParseCase {
    std::string name;
    std::string request_id;
    std::string channel;
    std::string version;
    std::string error;
};

class ParseIdentity : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseIdentity, reports_only_the_first_failure_in_the_order_id_channel_version) {
    const auto& c = GetParam();
    const auto install = updater::parse_install_identity(c.request_id, c.channel, c.version, {}, {});
    ASSERT_FALSE(install.has_value());
    EXPECT_EQ(install.error(), c.error);

    const auto download = updater::parse_download_identity(c.request_id, c.channel, c.version, {}, {});
    ASSERT_FALSE(download.has_value());
    std::string download_error = c.error;
    if (download_error.starts_with("install")) download_error.replace(0, 7, "download");
    EXPECT_EQ(download.error(), download_error);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseIdentity,
    ::testing::Values(ParseCase{"blank_id_and_invalid_channel", " ", "nightly", "", "installRequestId is required"},
                      ParseCase{"invalid_channel_and_blank_version", "r-1", "Beta", "", "invalid channel: Beta"},
                      ParseCase{"blank_version", "r-1", "stable", "\t", "expectedVersion is required"}),
    test_support::case_name);

TEST(ParseIdentity, trims_id_and_version_normalizes_the_channel_and_keeps_candidate_fields_as_given) {
    const auto install = updater::parse_install_identity(" i-1\n", "\talpha", " 1.5.0 ", std::string(""),
                                                         std::string(" 2024-06-10 "));
    ASSERT_TRUE(install.has_value()) << install.error();
    EXPECT_EQ(install->request_id, "i-1");
    EXPECT_EQ(install->channel, "beta");
    EXPECT_EQ(install->version, "1.5.0");
    EXPECT_EQ(install->candidate_request_id, std::optional<std::string>(""));
    EXPECT_EQ(install->candidate_checked_at, std::optional<std::string>(" 2024-06-10 "));

    const auto download = updater::parse_download_identity("d-1", "stable", "1.5.0", std::nullopt, std::nullopt);
    ASSERT_TRUE(download.has_value()) << download.error();
    EXPECT_EQ(download->request_id, "d-1");
    EXPECT_FALSE(download->candidate_request_id.has_value());
    EXPECT_FALSE(download->candidate_checked_at.has_value());
}

// Other tests of this program check through the process-wide counter too, so the checks
// run in a new process of their own (the "threadsafe" style starts the program afresh).
TEST(CheckRequestId, the_first_check_of_a_process_ends_in_1_and_the_next_in_2) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            base::ManualClock clock(system_clock::time_point(milliseconds(1500)));
            const bool first = updater::next_check_request_id(clock) == "native-install-fresh-1500-1";
            const bool second = updater::next_check_request_id(clock) == "native-install-fresh-1500-2";
            std::_Exit(first && second ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(CheckRequestId, milliseconds_are_truncated_and_a_clock_before_the_epoch_reads_0) {
    std::atomic<std::uint64_t> counter{7};
    base::ManualClock clock(system_clock::time_point(std::chrono::microseconds(1'718'000'000'123'999)));
    EXPECT_EQ(updater::next_check_request_id(clock, counter), "native-install-fresh-1718000000123-7");
    clock.set(system_clock::time_point(milliseconds(-5000)));
    EXPECT_EQ(updater::next_check_request_id(clock, counter), "native-install-fresh-0-8");
}

TEST(CheckRequestId, checks_running_at_once_get_distinct_ids) {
    std::atomic<std::uint64_t> counter{1};
    base::ManualClock clock(kStart);
    constexpr int kThreads = 8;
    constexpr int kEach = 500;
    std::vector<std::vector<std::string>> ids(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) ids[t].push_back(updater::next_check_request_id(clock, counter));
        });
    }
    for (auto& thread : threads) thread.join();
    std::set<std::string> distinct;
    for (const auto& list : ids) distinct.insert(list.begin(), list.end());
    EXPECT_EQ(distinct.size(), std::size_t{kThreads * kEach});
    EXPECT_EQ(counter.load(), std::uint64_t{kThreads * kEach + 1});
}

TEST(FreshCheck, labels_the_check_install_fresh_with_its_id_channel_and_time) {
    std::atomic<std::uint64_t> counter{3};
    base::ManualClock clock(kStart);
    const auto check = updater::fresh_check("beta", clock, counter);
    EXPECT_EQ(check.request_id, "native-install-fresh-1718000000123-3");
    EXPECT_EQ(check.source, "install-fresh");
    EXPECT_EQ(check.channel, "beta");
    EXPECT_EQ(check.checked_at, "2024-06-10T06:13:20.123Z");
}

struct TimeCase {
    std::string name;
    std::chrono::microseconds since_epoch;
    std::string text;
};

class NowIso8601 : public ::testing::TestWithParam<TimeCase> {};

TEST_P(NowIso8601, writes_utc_with_milliseconds) {
    base::ManualClock clock(system_clock::time_point(GetParam().since_epoch));
    EXPECT_EQ(updater::now_iso8601(clock), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NowIso8601,
    ::testing::Values(TimeCase{"one_and_a_half_seconds", milliseconds(1500), "1970-01-01T00:00:01.500Z"},
                      TimeCase{"leap_day_2000", milliseconds(951782400000), "2000-02-29T00:00:00.000Z"},
                      TimeCase{"sub_millisecond_part_is_truncated", std::chrono::microseconds(1735689599999999),
                               "2024-12-31T23:59:59.999Z"},
                      TimeCase{"before_the_epoch_reads_as_the_epoch", milliseconds(-1500),
                               "1970-01-01T00:00:00.000Z"}),
    test_support::case_name);

TEST(CandidateFromUpdate, a_release_without_notes_or_date_writes_body_and_date_as_null) {
    updater::component::Release release;
    release.version = "1.5.0";
    const updater::CheckIdentity check{"native-install-fresh-1-1", "install-fresh", "beta", "2024-06-10T06:13:20.123Z"};
    EXPECT_EQ(base::to_json_compact(updater::to_json(updater::candidate_from_update(release, check))),
              R"({"requestId":"native-install-fresh-1-1","source":"install-fresh","channel":"beta",)"
              R"("checkedAt":"2024-06-10T06:13:20.123Z","version":"1.5.0","body":null,"date":null})");
}

TEST(CandidateFromUpdate, notes_and_date_are_carried_as_text) {
    updater::component::Release release;
    release.version = "1.5.0-beta.2";
    release.notes = "Fixes";
    release.date = updater::component::PublicationDate{2025, 3, 4, 5, 6, 7, 0, 0};
    const updater::CheckIdentity check{"id", "install-fresh", "stable", "t"};
    EXPECT_EQ(base::to_json_compact(updater::to_json(updater::candidate_from_update(release, check))),
              R"({"requestId":"id","source":"install-fresh","channel":"stable","checkedAt":"t",)"
              R"("version":"1.5.0-beta.2","body":"Fixes","date":"2025-03-04 5:06:07.0 +00:00:00"})");
}

}  // namespace
}  // namespace updater_test
