#pragma once
// Where pages may reach files: the file-system plugin's commands and the "asset" scheme,
// both confined to the application cache folder ("$APPCACHE") and widened while the
// program runs only by the user's drops and dialog choices.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/access_rules.hpp"
#include "shell/base_directory.hpp"
#include "shell/path_scope.hpp"

namespace shell {

// Stands, at the start of a path pattern, for the application cache folder.
inline constexpr std::string_view app_cache_variable = "$APPCACHE";

// The base directory that makes a relative path name a place in the application cache
// folder.
inline constexpr std::string_view app_cache_base_dir = "appCache";

// The application cache folder, the base directory "appCache": the user's cache folder
// (XDG_CACHE_HOME when it is an absolute path, else ".cache" in the home directory) joined
// with `identifier`. Nothing without a home directory or an identifier.
std::optional<std::filesystem::path> app_cache_dir(std::string_view identifier);

// `pattern` with a leading "$APPCACHE" replaced by the folder (escaped for globbing).
// Nothing when the pattern begins with a variable that cannot be resolved.
std::optional<std::string> expand_pattern(std::string_view pattern,
                                          const std::optional<std::filesystem::path>& cache_dir);

// A path scope as the configuration writes it.
struct PathScopeConfig {
    std::vector<std::string> allow;
    std::vector<std::string> deny;
    std::optional<bool> require_literal_leading_dot;  // unset: a wildcard never matches a leading "."
};

// The asset-protocol settings of the security section. The flag changes nothing: the
// shell serves the scheme on every web view, confined to the scope.
struct AssetProtocolConfig {
    PathScopeConfig scope;
    bool enable = false;
};


// A scope made of patterns, with "$APPCACHE" resolved; entries that cannot be resolved
// are skipped.
PathScope build_scope(const std::vector<std::string>& allow, const std::vector<std::string>& deny,
                      const std::optional<std::filesystem::path>& cache_dir,
                      LeadingDot leading_dot = LeadingDot::Literal);

// The two scopes that grow while the program runs: the asset scheme's (built from the
// asset-protocol settings) and the file-system plugin's run-time scope (empty at start).
// Held by the shell for the life of the application; every method is safe from any thread.
class FileScopes final {
public:
    FileScopes(std::string_view identifier, const AssetProtocolConfig& asset_protocol);

    const std::string& identifier() const { return m_identifier; }
    const std::optional<std::filesystem::path>& cache_dir() const { return m_cache_dir; }
    const PathScope& asset() const { return m_asset; }
    const PathScope& fs() const { return m_fs; }

    // Files and folders dropped on a window: a file as itself, a folder with everything
    // below it, in both scopes.
    void allow_dropped(const std::vector<std::string>& paths);
    // The choice of an open dialog: files in both scopes; folders in the file-system
    // scope with the asked recursion and in the asset scope with everything below them.
    void allow_opened(const std::vector<std::string>& paths, bool recursive);
    // The choice of a save dialog: that one file in both scopes.
    void allow_saved(const std::string& path);

private:
    std::string m_identifier;
    std::optional<std::filesystem::path> m_cache_dir;
    PathScope m_asset;
    PathScope m_fs;
};

// "forbidden path: " + path.
std::string forbidden_path(std::string_view path);

// The base directory a file-system command names for a relative path, if any, and the
// application's resource folder, which the base directory "resource" stands for.
struct FsBase {
    std::optional<std::string_view> name;
    std::optional<std::filesystem::path> resource_dir;
};

// The path check of a file-system command, after the access check let it through with
// `entries`: refuses a ".." name, makes the path absolute against the base directory
// (see base_directory.hpp), refuses a path the system could not take (a NUL byte, longer
// than its limit), and admits it when neither the run-time scope nor the rule scope
// forbids it and one of them allows it. A refusal is "forbidden path: " and the path
// (joined to its base directory when it has one). Returns the path to operate on (links
// followed).
[[nodiscard]] std::expected<std::string, std::string> check_fs_path(const FileScopes& scopes, const AccessRules& rules,
                                                                    const std::vector<AccessEntry>& entries,
                                                                    std::string_view path, const FsBase& base_dir,
                                                                    LastLink last = LastLink::Follow);

// For a recursive removal of `root` (a path check_fs_path returned): every file and
// folder below it, found without following links, must be admitted as written, so that
// the removal neither follows nor deletes what the commands may not reach, a name that
// begins with "." above all. Refuses with "forbidden path: " and the first such path; a
// folder that cannot be read fails with "failed to read directory <root>: " and the
// system's text.
[[nodiscard]] std::expected<void, std::string> check_fs_tree(const FileScopes& scopes, const AccessRules& rules,
                                                             const std::vector<AccessEntry>& entries,
                                                             const std::string& root);

}  // namespace shell
