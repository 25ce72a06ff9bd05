/*
 * Resolves a base-directory name to a folder through a constant table that pairs each name with a
 * resolver function. The resolvers draw on the environment, the home directory, "user-dirs.dirs"
 * or the owner passed in, and give an empty optional when their source has no answer.
 * base_directory finds the row, runs its resolver and turns an empty result into an error text.
 * Nothing is cached, and no step here creates the folder or checks that it exists.
 */
#include "shell/base_directory.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "base/files.hpp"
#include "base/paths.hpp"

namespace shell {

namespace {

namespace fs = std::filesystem;

// "user-dirs.dirs" holds a few short lines; anything larger is not one.
constexpr std::uint64_t max_user_dirs_bytes = 64 * 1024;

// An empty variable counts as unset too: its first character is the terminator, not '/'.
std::optional<fs::path> absolute_env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] != '/') return std::nullopt;  // relative values are invalid
    return fs::path(value);
}

// An XDG base directory: the variable when it holds an absolute path, else `fallback`
// below the home directory.
std::optional<fs::path> xdg_home(const char* variable, const char* fallback) {
    if (auto set = absolute_env(variable)) return set;
    if (auto home = base::home_dir()) return *home / fallback;
    return std::nullopt;
}

// A user folder of "user-dirs.dirs" (a line such as XDG_MUSIC_DIR="$HOME/Music"), read
// afresh for each lookup so that a change by the user holds at once.
std::optional<fs::path> user_dir(std::string_view key) {
    const auto home = base::home_dir();
    const auto config = xdg_home("XDG_CONFIG_HOME", ".config");
    // Without a home directory the lookup gives nothing, even when XDG_CONFIG_HOME is set and the
    // entry is absolute.
    if (!home || !config) return std::nullopt;
    const auto text = base::read_regular_text_file(*config / "user-dirs.dirs", max_user_dirs_bytes);
    if (!text) return std::nullopt;
    // The prefix takes in the opening quote and must start the line, so comments and indented or
    // unquoted entries do not match.
    const std::string prefix = "XDG_" + std::string(key) + "_DIR=\"";
    std::string_view rest = *text;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        // A last line without '\n' gives npos; npos + 1 would wrap to 0 and read the same text for
        // ever, so the rest is emptied instead.
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (!line.starts_with(prefix) || !line.ends_with('"')) continue;
        // For XDG_MUSIC_DIR="$HOME/Music" the line has 27 characters and the prefix 15, so 27 - 15
        // - 1 = 11 remain: $HOME/Music.
        line = line.substr(prefix.size(), line.size() - prefix.size() - 1);
        // The first value in one of these three forms wins; a value in another form is passed over
        // and the search goes on.
        if (line.starts_with("$HOME/")) return *home / std::string(line.substr(6));
        if (line == "$HOME") return *home;
        if (line.starts_with('/')) return fs::path(std::string(line));
    }
    return std::nullopt;
}

// Hands an empty folder through, so resolvers can chain calls without testing each result. `name`
// must be relative, since operator/ drops the left side when the right side is absolute.
std::optional<fs::path> joined(std::optional<fs::path> folder, std::string_view name) {
    if (!folder) return std::nullopt;
    return *folder / std::string(name);
}

std::optional<fs::path> data_home() { return xdg_home("XDG_DATA_HOME", ".local/share"); }
std::optional<fs::path> state_home() { return xdg_home("XDG_STATE_HOME", ".local/state"); }

// A row of the table. The resolver is a plain function pointer, so its lambda cannot capture and
// gets the owner as an argument.
struct Place {
    std::string_view name;
    std::optional<fs::path> (*resolve)(const BaseDirectoryOwner&);
};

// Names must be unique because the lookup stops at the first match; the order of the rows has no
// other effect.
constexpr std::array places = {
    Place{"audio", [](const BaseDirectoryOwner&) { return user_dir("MUSIC"); }},
    Place{"cache", [](const BaseDirectoryOwner&) { return xdg_home("XDG_CACHE_HOME", ".cache"); }},
    Place{"config", [](const BaseDirectoryOwner&) { return xdg_home("XDG_CONFIG_HOME", ".config"); }},
    Place{"data", [](const BaseDirectoryOwner&) { return data_home(); }},
    // The XDG layout does not tell local from roaming data.
    Place{"localData", [](const BaseDirectoryOwner&) { return data_home(); }},
    Place{"document", [](const BaseDirectoryOwner&) { return user_dir("DOCUMENTS"); }},
    Place{"download", [](const BaseDirectoryOwner&) { return user_dir("DOWNLOAD"); }},
    Place{"picture", [](const BaseDirectoryOwner&) { return user_dir("PICTURES"); }},
    Place{"public", [](const BaseDirectoryOwner&) { return user_dir("PUBLICSHARE"); }},
    Place{"video", [](const BaseDirectoryOwner&) { return user_dir("VIDEOS"); }},
    Place{"resource", [](const BaseDirectoryOwner& owner) { return owner.resource_dir; }},
    Place{"temp",
          [](const BaseDirectoryOwner&) { return std::optional(absolute_env("TMPDIR").value_or(fs::path("/tmp"))); }},
    Place{"appConfig",
          [](const BaseDirectoryOwner& owner) {
              return joined(xdg_home("XDG_CONFIG_HOME", ".config"), owner.identifier);
          }},
    Place{"appData", [](const BaseDirectoryOwner& owner) { return joined(data_home(), owner.identifier); }},
    Place{"appLocalData", [](const BaseDirectoryOwner& owner) { return joined(data_home(), owner.identifier); }},
    Place{"appCache",
          [](const BaseDirectoryOwner& owner) {
              return joined(xdg_home("XDG_CACHE_HOME", ".cache"), owner.identifier);
          }},
    Place{"appLog", [](const BaseDirectoryOwner& owner) { return joined(state_home(), owner.identifier); }},
    Place{"desktop",
          [](const BaseDirectoryOwner&) {
              // Only this user folder has a fallback; the others are unavailable when
              // "user-dirs.dirs" does not set them.
              if (auto configured = user_dir("DESKTOP")) return configured;
              return joined(base::home_dir(), "Desktop");
          }},
    Place{"executable", [](const BaseDirectoryOwner&) { return xdg_home("XDG_BIN_HOME", ".local/bin"); }},
    Place{"font", [](const BaseDirectoryOwner&) { return joined(data_home(), "fonts"); }},
    Place{"home", [](const BaseDirectoryOwner&) { return base::home_dir(); }},
    // Logs are state in the XDG layout.
    Place{"log", [](const BaseDirectoryOwner&) { return state_home(); }},
    Place{"runtime", [](const BaseDirectoryOwner&) { return absolute_env("XDG_RUNTIME_DIR"); }},
    Place{"template", [](const BaseDirectoryOwner&) { return user_dir("TEMPLATES"); }},
};

}  // namespace

std::expected<fs::path, std::string> base_directory(std::string_view name, const BaseDirectoryOwner& owner) {
    const auto place =
        std::find_if(places.begin(), places.end(), [&](const Place& candidate) { return candidate.name == name; });
    if (place == places.end()) return std::unexpected("unknown base directory: " + std::string(name));
    // The application's folders need its identifier; without one they do not exist.
    const bool own = name.starts_with("app");
    // With an empty identifier the resolver is not run at all; joining an empty name would
    // otherwise yield the user's shared folder as the application's own.
    if (auto folder = own && owner.identifier.empty() ? std::nullopt : place->resolve(owner)) return std::move(*folder);
    return std::unexpected("base directory " + std::string(name) + " is not available");
}

}  // namespace shell
