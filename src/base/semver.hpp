#pragma once
// Semantic Versioning 2.0.0 version texts.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace base {

struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string pre_release;  // the text after "-", empty when there is none
    std::string build;        // the text after "+", empty when there is none

    bool operator==(const SemVer&) const = default;
};

// Parses "MAJOR.MINOR.PATCH[-PRE][+BUILD]" exactly as the standard's grammar has it:
// numbers without leading zeros that fit 64 bits, dot-separated identifiers of ASCII
// letters, digits and "-", numeric pre-release identifiers without leading zeros, and no
// surrounding white space. The error names what is wrong.
[[nodiscard]] std::expected<SemVer, std::string> parse_semver(std::string_view text);

std::string to_string(const SemVer& version);

}  // namespace base
