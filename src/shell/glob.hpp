#pragma once
// Glob patterns of the access rules: window labels, opener URLs and file paths.
//
// Special characters: "*" matches any run of characters (the empty run included), "?"
// one character, "\" makes the next character literal; every other character matches
// itself. Matching is over the whole text and case-sensitive.

#include <string>
#include <string_view>

namespace shell {

enum class GlobMode {
    // The text is one string: "*" also matches "/". Labels and URLs.
    Text,
    // The text is a path: "*" and "?" stay within one name, and a whole name "**"
    // matches any number of names, none included.
    Path,
};

// Whether a wildcard may match a name that begins with "." (path mode only). When a
// literal dot is required such a name is matched only where the pattern spells the dot.
enum class LeadingDot { Literal, Wildcard };

bool glob_match(std::string_view pattern, std::string_view text, GlobMode mode = GlobMode::Text,
                LeadingDot leading_dot = LeadingDot::Literal);

// The text as a pattern that matches exactly it: every special character escaped.
std::string glob_escape(std::string_view text);

}  // namespace shell
