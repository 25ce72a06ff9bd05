/*
 * Turns a version text into its numbers and identifier texts, and back. parse_semver strips the
 * text from the right, first the build metadata and then the pre-release, checking both with
 * check_identifiers, and splits what is left into three numbers read by parse_number. The first
 * failure ends the parse with a text naming the part at fault, so a SemVer comes back only when
 * the whole text has passed.
 */
#include "base/semver.hpp"

#include <charconv>

namespace base {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_identifier_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool all_digits(std::string_view text) {
    for (char c : text)
        if (!is_digit(c)) return false;
    return true;
}

std::expected<std::uint64_t, std::string> parse_number(std::string_view text, std::string_view what) {
    // An empty part, as in "1..3", needs its own test, because all_digits is true for empty text.
    if (text.empty() || !all_digits(text)) return std::unexpected(std::string(what) + " is not a number");
    if (text.size() > 1 && text[0] == '0') return std::unexpected(std::string(what) + " has a leading zero");
    std::uint64_t value = 0;
    // Only digits reach this point, so the failure left is a value beyond 64 bits, such as
    // 18446744073709551616.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size())
        return std::unexpected(std::string(what) + " is too large");
    return value;
}

// Checks dot-separated identifiers; numeric ones may not have leading zeros when
// `numeric_without_leading_zero` is set (pre-release), while build metadata allows them.
std::expected<void, std::string> check_identifiers(std::string_view text, std::string_view what,
                                                   bool numeric_without_leading_zero) {
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = text.find('.', start);
        const std::string_view part = text.substr(start, dot == std::string_view::npos ? dot : dot - start);
        // A trailing dot, as in "rc.", leaves `start` at the end of the text, where find and
        // substr are still valid and give an empty part.
        if (part.empty()) return std::unexpected(std::string(what) + " has an empty identifier");
        for (char c : part)
            if (!is_identifier_char(c)) return std::unexpected(std::string(what) + " has an invalid character");
        // With the flag set "01" is refused, while "0" passes by its length and "0a" because it is
        // not all digits.
        if (numeric_without_leading_zero && part.size() > 1 && part[0] == '0' && all_digits(part))
            return std::unexpected(std::string(what) + " has a number with a leading zero");
        if (dot == std::string_view::npos) return {};
        start = dot + 1;
    }
}

}  // namespace

std::expected<SemVer, std::string> parse_semver(std::string_view text) {
    SemVer version;
    std::string_view core = text;
    // Build metadata comes off first because it may contain "-": in "1.0.0+a-b" a search for the
    // dash would otherwise take "b" as a pre-release.
    if (const auto plus = core.find('+'); plus != std::string_view::npos) {
        const std::string_view build = core.substr(plus + 1);
        if (auto ok = check_identifiers(build, "build metadata", false); !ok) return std::unexpected(ok.error());
        version.build = std::string(build);
        core = core.substr(0, plus);
    }
    // The first dash splits, and later ones belong to the pre-release: "1.0.0-a-b" gives "a-b".
    if (const auto dash = core.find('-'); dash != std::string_view::npos) {
        const std::string_view pre = core.substr(dash + 1);
        if (auto ok = check_identifiers(pre, "pre-release", true); !ok) return std::unexpected(ok.error());
        version.pre_release = std::string(pre);
        core = core.substr(0, dash);
    }
    const auto first = core.find('.');
    const auto second = first == std::string_view::npos ? first : core.find('.', first + 1);
    if (second == std::string_view::npos) return std::unexpected(std::string("expected MAJOR.MINOR.PATCH"));
    auto major = parse_number(core.substr(0, first), "major version");
    if (!major) return std::unexpected(major.error());
    auto minor = parse_number(core.substr(first + 1, second - first - 1), "minor version");
    if (!minor) return std::unexpected(minor.error());
    auto patch = parse_number(core.substr(second + 1), "patch version");
    if (!patch) return std::unexpected(patch.error());
    version.major = *major;
    version.minor = *minor;
    version.patch = *patch;
    return version;
}

// Gives back the very text parse_semver accepted: its numbers have no leading zeros, and an empty
// pre_release or build can only mean that the part was absent.
std::string to_string(const SemVer& version) {
    std::string text = std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
                       std::to_string(version.patch);
    if (!version.pre_release.empty()) text += "-" + version.pre_release;
    if (!version.build.empty()) text += "+" + version.build;
    return text;
}

}  // namespace base
