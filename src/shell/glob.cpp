/*
 * Matches a text or a path against a pattern in two layers. The lower layer cuts the pattern into
 * tokens and compares them with one string by a scan that remembers a single star. Path mode adds
 * the upper layer: it splits both sides at "/" and fills a table that decides which pattern names
 * take which path names, asking the lower layer about each candidate pair. Escapes are resolved
 * after the split, so a backslash cannot make "/" part of a name. No state is kept between calls.
 */
#include "shell/glob.hpp"

#include <vector>

namespace shell {

namespace {

// `literal` counts only for the kind Literal. An escaped star becomes such a token, so the matcher
// never takes it for a wildcard.
struct Token {
    enum Kind { Literal, AnyOne, AnyRun } kind;
    char literal = 0;
};

std::vector<Token> tokenize(std::string_view pattern) {
    std::vector<Token> tokens;
    tokens.reserve(pattern.size());
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        // A backslash that ends the pattern has nothing to escape and falls through to the last
        // branch, where it matches itself.
        if (c == '\\' && i + 1 < pattern.size()) {
            tokens.push_back({Token::Literal, pattern[++i]});
        } else if (c == '*') {
            // A run of stars is one star.
            if (tokens.empty() || tokens.back().kind != Token::AnyRun) tokens.push_back({Token::AnyRun});
        } else if (c == '?') {
            tokens.push_back({Token::AnyOne});
        } else {
            tokens.push_back({Token::Literal, c});
        }
    }
    return tokens;
}

// Greedy matching with one backtrack point: the last star seen.
bool match_tokens(const std::vector<Token>& tokens, std::string_view text) {
    // Remembering the last star is enough, because whatever an earlier star could take, the later
    // one can take too. "*ab" on "aab": "b" fails at index 1, so the star takes one character and
    // the scan resumes there and succeeds.
    std::size_t t = 0, s = 0;
    std::size_t star = std::string::npos, star_text = 0;
    while (s < text.size()) {
        if (t < tokens.size() && tokens[t].kind == Token::AnyRun) {
            star = t++;
            star_text = s;
        } else if (t < tokens.size() && (tokens[t].kind == Token::AnyOne ||
                                         (tokens[t].kind == Token::Literal && tokens[t].literal == text[s]))) {
            ++t;
            ++s;
        } else if (star != std::string::npos) {
            t = star + 1;
            s = ++star_text;
        } else {
            return false;
        }
    }
    while (t < tokens.size() && tokens[t].kind == Token::AnyRun) ++t;
    // With the text used up, leftover stars match the empty run; any other leftover token means no
    // match.
    return t == tokens.size();
}

bool match_name(std::string_view pattern, std::string_view name, LeadingDot leading_dot) {
    const auto tokens = tokenize(pattern);
    // Testing the first token, not the first character, lets "\." count as a spelled dot. ".*"
    // matches ".bashrc", "*rc" does not.
    if (leading_dot == LeadingDot::Literal && name.starts_with('.')) {
        if (tokens.empty() || tokens.front().kind != Token::Literal || tokens.front().literal != '.') return false;
    }
    return match_tokens(tokens, name);
}

// Empty names are kept: "/a" gives "" and "a", so an absolute pattern cannot match a relative
// path. The views point into the caller's text.
std::vector<std::string_view> split_names(std::string_view text) {
    std::vector<std::string_view> names;
    std::size_t start = 0;
    for (;;) {
        const auto slash = text.find('/', start);
        names.push_back(text.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
        if (slash == std::string_view::npos) return names;
        start = slash + 1;
    }
}

bool match_path(std::string_view pattern, std::string_view path, LeadingDot leading_dot) {
    const auto pattern_names = split_names(pattern);
    const auto names = split_names(path);
    const std::size_t p_count = pattern_names.size(), n_count = names.size();
    auto hidden = [&](std::size_t n) { return leading_dot == LeadingDot::Literal && names[n].starts_with('.'); };
    // matched[p][n]: the pattern names from p on match the path names from n on.
    std::vector<std::vector<char>> matched(p_count + 1, std::vector<char>(n_count + 1, 0));
    matched[p_count][n_count] = 1;
    for (std::size_t p = p_count; p-- > 0;) {
        for (std::size_t n = n_count + 1; n-- > 0;) {
            if (pattern_names[p] == "**") {
                // Match no name here, or take this one (never a hidden one) and stay.
                matched[p][n] = matched[p + 1][n] || (n < n_count && !hidden(n) && matched[p][n + 1]);
            } else {
                matched[p][n] =
                    n < n_count && matched[p + 1][n + 1] && match_name(pattern_names[p], names[n], leading_dot);
            }
        }
    }
    return matched[0][0] != 0;
}

}  // namespace

bool glob_match(std::string_view pattern, std::string_view text, GlobMode mode, LeadingDot leading_dot) {
    if (mode == GlobMode::Path) return match_path(pattern, text, leading_dot);
    return match_tokens(tokenize(pattern), text);
}

std::string glob_escape(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        // These must remain exactly the characters tokenize treats as special.
        if (c == '*' || c == '?' || c == '\\') escaped.push_back('\\');
        escaped.push_back(c);
    }
    return escaped;
}

}  // namespace shell
