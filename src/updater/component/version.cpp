#include "updater/component/version.hpp"

#include <algorithm>
#include <vector>

namespace updater::component {

namespace {

std::vector<std::string_view> identifiers(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = text.find('.', start);
        parts.push_back(text.substr(start, dot == std::string_view::npos ? dot : dot - start));
        if (dot == std::string_view::npos) return parts;
        start = dot + 1;
    }
}

bool is_numeric(std::string_view identifier) {
    return !identifier.empty() && std::all_of(identifier.begin(), identifier.end(), [](char c) {
        return c >= '0' && c <= '9';
    });
}

// Numeric identifiers have no leading zeros (the parser refuses them), so the longer one
// is the larger, and equal lengths compare as text; no identifier has to fit 64 bits.
std::strong_ordering compare_identifier(std::string_view left, std::string_view right) {
    const bool left_numeric = is_numeric(left);
    const bool right_numeric = is_numeric(right);
    if (left_numeric && right_numeric) {
        if (left.size() != right.size()) return left.size() <=> right.size();
        return left.compare(right) <=> 0;
    }
    if (left_numeric != right_numeric) return left_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
    return left.compare(right) <=> 0;
}

}  // namespace

std::expected<base::SemVer, std::string> parse_release_version(std::string_view text) {
    if (text.starts_with('v')) text.remove_prefix(1);
    return base::parse_semver(text);
}

std::strong_ordering compare_precedence(const base::SemVer& left, const base::SemVer& right) {
    if (auto order = left.major <=> right.major; order != 0) return order;
    if (auto order = left.minor <=> right.minor; order != 0) return order;
    if (auto order = left.patch <=> right.patch; order != 0) return order;
    if (left.pre_release.empty() || right.pre_release.empty()) {
        // Both without a pre-release are equal; otherwise the one without is the greater.
        return left.pre_release.empty() <=> right.pre_release.empty();
    }
    const auto left_parts = identifiers(left.pre_release);
    const auto right_parts = identifiers(right.pre_release);
    const std::size_t shared = std::min(left_parts.size(), right_parts.size());
    for (std::size_t i = 0; i < shared; ++i) {
        if (auto order = compare_identifier(left_parts[i], right_parts[i]); order != 0) return order;
    }
    return left_parts.size() <=> right_parts.size();
}

}  // namespace updater::component
