#pragma once
// The versions of releases and how they are ordered.

#include <compare>
#include <expected>
#include <string>
#include <string_view>

#include "base/semver.hpp"

namespace updater::component {

// A release's version text: a semantic version, which a manifest may write after a
// lower-case "v" ("v1.5.0"). The error names what is wrong.
[[nodiscard]] std::expected<base::SemVer, std::string> parse_release_version(std::string_view text);

// Semantic Versioning precedence: major, minor and patch as numbers, then a version with a
// pre-release below the same version without one, pre-release identifiers compared one by
// one (numeric ones as numbers and below alphanumeric ones, more identifiers above fewer
// when all before are equal). Build metadata does not count, so "1.0.0+a" and "1.0.0+b"
// are equivalent.
std::strong_ordering compare_precedence(const base::SemVer& left, const base::SemVer& right);

}  // namespace updater::component
