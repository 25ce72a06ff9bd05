/*
 * Tests which targets shell_open_allowed lets through. A table pairs each text with its expected
 * verdict and runs it with "open" set to true. A separate test takes a link the table accepts and
 * varies the settings instead, so a refusal there comes from the settings alone.
 */
#include "shell/shell_open.hpp"

#include <gtest/gtest.h>


namespace {

struct Target {
    std::string text;
    bool allowed;
};

// gtest picks this up for failure messages; PrintToString quotes and escapes the text, so a line
// break or a stray 0xff byte stays readable.
void PrintTo(const Target& target, std::ostream* out) { *out << testing::PrintToString(target.text); }

class ShellOpenTarget : public testing::TestWithParam<Target> {};

TEST_P(ShellOpenTarget, is_judged_by_the_configured_pattern) {
    const base::Json shell{{"open", true}};
    EXPECT_EQ(shell::shell_open_allowed(shell, GetParam().text), GetParam().allowed) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ShellOpenTarget,
    testing::Values(Target{"https://ab", true}, Target{"http://ab", true}, Target{"mailto:ab", true},
                    Target{"tel:12", true}, Target{"https://example.com/path?q=1", true},
                    Target{"https://\u00fcx", true},  // word characters are Unicode's
                    Target{"https://\u0301x", true},  // a combining mark is one
                    Target{"https://\u200cx", true},  // and so is a join control
                    Target{"https://\u00b2x", false},  // a superscript digit is not
                    Target{"https://a", false}, Target{"mailto:a", false}, Target{"https://", false},
                    Target{"HTTPS://ab", false}, Target{"Mailto:ab", false}, Target{"file:///etc/passwd", false},
                    Target{"ftp://ab", false}, Target{" https://ab", false}, Target{"xhttps://ab", false},
                    Target{"https://-a", false}, Target{"", false}, Target{"https://a\n", false},
                    Target{"https://ab\xff", false}));

TEST(ShellOpen, nothing_is_opened_unless_the_settings_enable_it) {
    EXPECT_FALSE(shell::shell_open_allowed(base::Json{{"open", false}}, "https://ab"));
    EXPECT_FALSE(shell::shell_open_allowed(base::Json::object(), "https://ab"));
    // The string "true" is not the boolean true and enables nothing.
    EXPECT_FALSE(shell::shell_open_allowed(base::Json{{"open", "true"}}, "https://ab"));
}

}  // namespace
