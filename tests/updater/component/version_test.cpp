// Release versions and their precedence.

#include <gtest/gtest.h>

#include "support/case_name.hpp"
#include "updater/case_print.hpp"
#include "updater/component/version.hpp"

namespace updater_test {
namespace {

using updater::component::compare_precedence;
using updater::component::parse_release_version;

base::SemVer version(std::string_view text) {
    auto parsed = parse_release_version(text);
    if (!parsed) throw std::runtime_error(parsed.error());
    return *parsed;
}

TEST(ReleaseVersion, a_leading_v_is_read_past_and_anything_else_must_be_a_semantic_version) {
    EXPECT_EQ(version("v1.5.0"), version("1.5.0"));
    for (const char* bad : {"V1.5.0", "vv1.5.0", " 1.5.0", "1.5", "1.5.0-", "01.5.0", ""}) {
        EXPECT_FALSE(parse_release_version(bad).has_value()) << bad;
    }
}

// The chain of the Semantic Versioning standard, each below the next, and more.
TEST(Precedence, follows_the_standard_from_pre_releases_to_releases) {
    const std::vector<std::string_view> ascending = {
        "1.0.0-alpha",      "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",  "1.0.0-beta.2",
        "1.0.0-beta.11",    "1.0.0-rc.1",    "1.0.0",            "1.0.1",       "1.1.0",
        "1.10.0",           "2.0.0-0",       "2.0.0-1",          "2.0.0-00a",   "2.0.0",
        "18446744073709551615.0.0",
    };
    for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
        EXPECT_EQ(compare_precedence(version(ascending[i]), version(ascending[i + 1])), std::strong_ordering::less)
            << ascending[i] << " < " << ascending[i + 1];
        EXPECT_EQ(compare_precedence(version(ascending[i + 1]), version(ascending[i])), std::strong_ordering::greater)
            << ascending[i + 1] << " > " << ascending[i];
    }
}

TEST(Precedence, numeric_identifiers_of_any_length_compare_as_numbers) {
    EXPECT_EQ(compare_precedence(version("1.0.0-99999999999999999999"), version("1.0.0-100000000000000000000")),
              std::strong_ordering::less);
}

TEST(Precedence, build_metadata_does_not_count) {
    EXPECT_EQ(compare_precedence(version("1.0.0+b"), version("1.0.0+a.1")), std::strong_ordering::equal);
    EXPECT_EQ(compare_precedence(version("1.0.0-rc.1+x"), version("1.0.0-rc.1")), std::strong_ordering::equal);
}

}  // namespace
}  // namespace updater_test
