/*
 * Checks glob_match against a table of patterns and texts, and glob_escape by matching escaped
 * text against itself and a near miss. The table covers both modes, Text and Path, which differ in
 * whether a star may cross a slash, and both settings for names that begin with a dot.
 */
#include "shell/glob.hpp"

#include <gtest/gtest.h>

#include "support/case_name.hpp"

namespace shell {
namespace {

struct GlobCase {
    std::string name;
    std::string pattern;
    std::string text;
    GlobMode mode;
    LeadingDot dot;
    bool matches;
};

class Glob : public testing::TestWithParam<GlobCase> {};

TEST_P(Glob, matches_the_whole_text_as_the_pattern_says) {
    const auto& c = GetParam();
    // The case's pattern and text are added to the message, since a bare true/false mismatch would
    // not show them.
    EXPECT_EQ(glob_match(c.pattern, c.text, c.mode, c.dot), c.matches) << c.pattern << " vs " << c.text;
}

constexpr auto Text = GlobMode::Text;
constexpr auto Path = GlobMode::Path;
constexpr auto Literal = LeadingDot::Literal;
constexpr auto Wildcard = LeadingDot::Wildcard;

INSTANTIATE_TEST_SUITE_P(
    Cases, Glob,
    testing::Values(
        GlobCase{"plain_label", "main", "main", Text, Literal, true},
        GlobCase{"labels_are_case_sensitive", "main", "Main", Text, Literal, false},
        GlobCase{"no_prefix_match", "main", "main2", Text, Literal, false},
        GlobCase{"star_matches_the_empty_run", "remote-*", "remote-", Text, Literal, true},
        GlobCase{"star_matches_a_long_run", "remote-*", "remote-s1-workbench-w2", Text, Literal, true},
        GlobCase{"dash_is_needed", "workbench-*", "workbench", Text, Literal, false},
        GlobCase{"star_crosses_slashes_in_text", "https://*", "https://a.example/b/c", Text, Literal, true},
        GlobCase{"scheme_must_match", "https://*", "file:///etc/passwd", Text, Literal, false},
        GlobCase{"question_mark_is_one_character", "a?c", "abc", Text, Literal, true},
        GlobCase{"escaped_star_is_literal", "a\\*", "a*", Text, Literal, true},
        GlobCase{"escaped_star_matches_no_run", "a\\*", "ab", Text, Literal, false},
        GlobCase{"double_star_takes_any_depth", "/c/app/**", "/c/app/media/x/y.mp4", Path, Literal, true},
        GlobCase{"double_star_takes_no_name", "/c/app/**", "/c/app", Path, Literal, true},
        GlobCase{"double_star_stays_below_its_folder", "/c/app/**", "/c/other/x", Path, Literal, false},
        GlobCase{"folder_pattern_matches_no_child", "/c/app", "/c/app/x", Path, Literal, false},
        GlobCase{"double_star_skips_hidden_files", "/c/app/**", "/c/app/.secret", Path, Literal, false},
        GlobCase{"double_star_skips_hidden_folders", "/c/app/**", "/c/app/.git/config", Path, Literal, false},
        GlobCase{"spelled_dot_matches_hidden", "/c/app/.git/**", "/c/app/.git/config", Path, Literal, true},
        GlobCase{"star_stays_in_one_name", "/c/*", "/c/a/b", Path, Literal, false},
        GlobCase{"star_skips_hidden_names", "/c/*", "/c/.a", Path, Literal, false},
        GlobCase{"wildcard_dot_setting_admits_hidden", "**", "/home/u/.config/x", Path, Wildcard, true},
        GlobCase{"relative_double_star_takes_absolute_paths", "**", "/home/u/x", Path, Literal, true},
        GlobCase{"hidden_folder_in_the_fixed_part", "/h/\\.cache/app/**", "/h/.cache/app/m", Path, Literal, true}),
    test_support::case_name);

TEST(GlobEscape, makes_a_pattern_that_matches_only_the_text) {
    // Holds a star, a question mark and a single backslash, each of which has a meaning in a
    // pattern.
    const std::string text = "/tmp/a*b?c\\d";
    // A backslash left unescaped would turn \d into a plain d, and the text would no longer match
    // itself. The dot setting is left at its default, which has no effect here because no name in
    // the path begins with a dot.
    EXPECT_TRUE(glob_match(glob_escape(text), text, GlobMode::Path));
    // Were the star left unescaped, it would take the run XX and this text would match too.
    EXPECT_FALSE(glob_match(glob_escape(text), "/tmp/aXXb?c\\d", GlobMode::Path));
}

}  // namespace
}  // namespace shell
