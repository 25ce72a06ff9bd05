// The path check on arbitrary text: cleaning, following links on this machine's real
// folders, and glob matching of labels, URLs and paths.
// links: kelo_shell kelo_base
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "shell/glob.hpp"
#include "shell/path_scope.hpp"

namespace {

// Aborts, so that libFuzzer keeps the input, when a property does not hold.
void require(bool holds) {
    if (!holds) std::abort();
}

// What absolute_clean promises of a path it returns.
void check_clean(const std::string& path) {
    require(path.starts_with('/'));
    require(path.size() < PATH_MAX);
    require(path.find('\0') == std::string::npos);
    require(path == "/" || !path.ends_with('/'));
    require(path.find("//") == std::string::npos);
    require(!shell::has_parent_component(path));
    require(path.find("/./") == std::string::npos && !path.ends_with("/."));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The first line is a pattern (and a base folder for relative paths), the rest a text.
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto newline = input.find('\n');
    const std::string pattern(input.substr(0, newline));
    const std::string text(newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1));

    for (const auto mode : {shell::GlobMode::Text, shell::GlobMode::Path}) {
        for (const auto dot : {shell::LeadingDot::Literal, shell::LeadingDot::Wildcard}) {
            static_cast<void>(shell::glob_match(pattern, text, mode, dot));
            // An escaped text is a pattern that matches exactly that text.
            require(shell::glob_match(shell::glob_escape(text), text, mode, dot));
        }
    }

    const auto base = pattern.starts_with('/') ? std::optional<std::string_view>(pattern) : std::nullopt;
    const auto clean = shell::absolute_clean(text, base);
    if (!clean) return 0;
    check_clean(*clean);
    require(shell::absolute_clean(*clean) == clean);  // cleaning twice changes nothing

    if (const auto followed = shell::follow_links(*clean)) check_clean(*followed);
    shell::PathScope scope;
    scope.allow(pattern);
    static_cast<void>(shell::admit({&scope}, *clean, shell::LastLink::Keep));
    return 0;
}
