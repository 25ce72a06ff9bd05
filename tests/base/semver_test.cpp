/*
 * Runs parse_semver over a table of accepted texts and a table of refused ones. Accepted text must
 * also print back unchanged, so parsing may not normalize anything.
 */
#include "base/semver.hpp"

#include <gtest/gtest.h>

namespace {

struct Accepted {
    const char* text;
    base::SemVer version;
};

// GoogleTest finds this through the namespace of Accepted and shows the text in place of raw
// bytes.
void PrintTo(const Accepted& accepted, std::ostream* out) { *out << '"' << accepted.text << '"'; }

class SemVerAccepts : public testing::TestWithParam<Accepted> {};

TEST_P(SemVerAccepts, parses_each_part_and_prints_the_same_text) {
    auto version = base::parse_semver(GetParam().text);
    ASSERT_TRUE(version.has_value()) << version.error();
    EXPECT_EQ(*version, GetParam().version);
    EXPECT_EQ(base::to_string(*version), GetParam().text);
}

// A leading zero is fine in build metadata (001) and in an identifier with a letter (0A). The last
// case is 2^64 - 1, the largest number that fits in 64 bits.
INSTANTIATE_TEST_SUITE_P(
    Cases, SemVerAccepts,
    testing::Values(Accepted{"1.4.0", {1, 4, 0, "", ""}}, Accepted{"0.0.0", {0, 0, 0, "", ""}},
                    Accepted{"10.20.30-alpha.1", {10, 20, 30, "alpha.1", ""}},
                    Accepted{"1.0.0-x-y-z.--", {1, 0, 0, "x-y-z.--", ""}},
                    Accepted{"1.0.0+001.sha-5114f85", {1, 0, 0, "", "001.sha-5114f85"}},
                    Accepted{"1.0.0-rc.1+build.1", {1, 0, 0, "rc.1", "build.1"}},
                    Accepted{"1.0.0-0A.is.legal", {1, 0, 0, "0A.is.legal", ""}},
                    Accepted{"18446744073709551615.0.0", {18446744073709551615ull, 0, 0, "", ""}}));

class SemVerRefuses : public testing::TestWithParam<const char*> {};

TEST_P(SemVerRefuses, text_outside_the_grammar) { EXPECT_FALSE(base::parse_semver(GetParam()).has_value()); }

// 1.4.0-01 fails because a purely numeric pre-release identifier may not start with zero. The last
// case is 2^64, which must be refused and not wrap to 0.
INSTANTIATE_TEST_SUITE_P(Cases, SemVerRefuses,
                         testing::Values("", "1", "1.4", "1.4.0.0", "01.4.0", "1.04.0", "1.4.00", " 1.4.0", "1.4.0 ",
                                         "v1.4.0", "1.4.0-", "1.4.0+", "1.4.0-01", "1.4.0-a..b", "1.4.0-é",
                                         "1.4.0+a_b", "-1.4.0", "1.-4.0", "18446744073709551616.0.0"));

}  // namespace
