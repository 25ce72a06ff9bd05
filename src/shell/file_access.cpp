/*
 * Decides which paths the file commands and the asset protocol may reach. FileScopes holds one
 * path scope for each of the two, and dropped, opened or saved paths are added to both at run
 * time. A file-system check builds a further scope from the access rules for the entries of that
 * call, and tests the path against it together with the run-time scope.
 */
#include "shell/file_access.hpp"

#include <sys/stat.h>

#include "base/error.hpp"

namespace shell {

std::optional<std::filesystem::path> app_cache_dir(std::string_view identifier) {
    auto folder = base_directory(app_cache_base_dir, BaseDirectoryOwner{identifier, std::nullopt});
    if (!folder) return std::nullopt;
    return std::move(*folder);
}

std::optional<std::string> expand_pattern(std::string_view pattern,
                                          const std::optional<std::filesystem::path>& cache_dir) {
    if (!pattern.starts_with('$')) return std::string(pattern);
    if (!pattern.starts_with(app_cache_variable)) return std::nullopt;
    const std::string_view rest = pattern.substr(app_cache_variable.size());
    // The variable must be the whole first component: a longer name that merely begins with it is
    // refused.
    if (!rest.empty() && !rest.starts_with('/')) return std::nullopt;
    if (!cache_dir) return std::nullopt;
    const auto folder = absolute_clean(cache_dir->native());
    if (!folder) return std::nullopt;
    // The folder is a literal path, so it is escaped; `rest` is pattern text and keeps its
    // wildcards.
    return glob_escape(*folder) + std::string(rest);
}

PathScope build_scope(const std::vector<std::string>& allow, const std::vector<std::string>& deny,
                      const std::optional<std::filesystem::path>& cache_dir, LeadingDot leading_dot) {
    PathScope scope(leading_dot);
    for (const auto& pattern : allow) {
        // An allow pattern that does not expand is skipped and so grants nothing; the others still
        // count.
        if (auto expanded = expand_pattern(pattern, cache_dir)) scope.allow(std::move(*expanded));
    }
    for (const auto& pattern : deny) {
        if (auto expanded = expand_pattern(pattern, cache_dir)) scope.forbid(std::move(*expanded));
    }
    return scope;
}

namespace {

// An unset option counts as true, which selects LeadingDot::Literal.
LeadingDot leading_dot_of(const PathScopeConfig& config) {
    return config.require_literal_leading_dot.value_or(true) ? LeadingDot::Literal : LeadingDot::Wildcard;
}

// stat follows links, so a link to a folder counts as a folder. A path that is missing or cannot
// be read gives false and is then handled as a file.
bool is_directory(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

}  // namespace

// The initialiser of m_asset reads m_cache_dir, so the class must declare m_cache_dir first. m_fs
// starts without patterns and grows only through the allow_ methods.
FileScopes::FileScopes(std::string_view identifier, const AssetProtocolConfig& asset_protocol)
    : m_identifier(identifier),
      m_cache_dir(app_cache_dir(identifier)),
      m_asset(build_scope(asset_protocol.scope.allow, asset_protocol.scope.deny, m_cache_dir,
                          leading_dot_of(asset_protocol.scope))),
      m_fs(LeadingDot::Literal) {}

void FileScopes::allow_dropped(const std::vector<std::string>& paths) {
    for (const auto& given : paths) {
        const auto path = absolute_clean(given);
        if (!path) continue;
        if (is_directory(*path)) {
            m_fs.allow_directory(*path, PathScope::Depth::Recursive);
            m_asset.allow_directory(*path, PathScope::Depth::Recursive);
        } else {
            m_fs.allow_file(*path);
            m_asset.allow_file(*path);
        }
    }
}

void FileScopes::allow_opened(const std::vector<std::string>& paths, bool recursive) {
    for (const auto& given : paths) {
        const auto path = absolute_clean(given);
        if (!path) continue;
        if (is_directory(*path)) {
            // `recursive` narrows the file-system scope only; the asset scope gets the whole tree
            // either way.
            m_fs.allow_directory(*path, recursive ? PathScope::Depth::Recursive : PathScope::Depth::Children);
            m_asset.allow_directory(*path, PathScope::Depth::Recursive);
        } else {
            m_fs.allow_file(*path);
            m_asset.allow_file(*path);
        }
    }
}

// Grants the path as a single file without asking whether it is a folder, unlike the two methods
// above.
void FileScopes::allow_saved(const std::string& given) {
    const auto path = absolute_clean(given);
    if (!path) return;
    m_fs.allow_file(*path);
    m_asset.allow_file(*path);
}

namespace {

// The scope that the rules give the file-system plugin for the call's entries.
PathScope fs_rule_scope(const FileScopes& scopes, const AccessRules& rules, const std::vector<AccessEntry>& entries) {
    const Scope rule = scope_for(rules, "fs", entries);
    return build_scope(scope_patterns(rule.allow, "path"), scope_patterns(rule.deny, "path"), scopes.cache_dir());
}

}  // namespace

std::string forbidden_path(std::string_view path) { return "forbidden path: " + std::string(path); }

std::expected<std::string, std::string> check_fs_path(const FileScopes& scopes, const AccessRules& rules,
                                                      const std::vector<AccessEntry>& entries, std::string_view path,
                                                      const FsBase& base_dir, LastLink last) {
    // Tests the path as given, before it is joined and cleaned: with a base of /a/b, "../c" is
    // refused here rather than resolved to /a/c.
    if (has_parent_component(path)) return std::unexpected(forbidden_path(path));
    std::optional<std::string> base;
    if (base_dir.name) {
        auto folder = base_directory(*base_dir.name, BaseDirectoryOwner{scopes.identifier(), base_dir.resource_dir});
        if (!folder) return std::unexpected(std::move(folder.error()));
        base = folder->native();
    }
    // Also refuses a NUL byte, which the system would take as the end of the path.
    const auto absolute = absolute_clean(path, base);
    if (!absolute) return std::unexpected(forbidden_path(base ? *base + "/" + std::string(path) : std::string(path)));

    const PathScope rule_scope = fs_rule_scope(scopes, rules, entries);
    // Callers must go on with the path that admit returns, not with the one they passed in.
    auto admitted = admit({&scopes.fs(), &rule_scope}, *absolute, last);
    if (!admitted) return std::unexpected(forbidden_path(*absolute));
    return std::move(*admitted);
}

// Checks everything below `root` and stops at the first refusal. The walk does not yield `root`
// itself, so the caller has to check that separately.
std::expected<void, std::string> check_fs_tree(const FileScopes& scopes, const AccessRules& rules,
                                               const std::vector<AccessEntry>& entries, const std::string& root) {
    const PathScope rule_scope = fs_rule_scope(scopes, rules, entries);
    std::error_code error;
    // The walk never enters a linked folder, so every path it yields is real as written.
    std::filesystem::recursive_directory_iterator walk(root, error), end;
    // A folder that cannot be read ends the walk with `error` set, so the whole check fails
    // instead of passing over what it could not see.
    for (; !error && walk != end; walk.increment(error)) {
        const std::string& path = walk->path().native();
        if (!admits_as_written({&scopes.fs(), &rule_scope}, path)) return std::unexpected(forbidden_path(path));
    }
    if (error) return std::unexpected("failed to read directory " + root + ": " + base::os_error_text(error.value()));
    return {};
}

}  // namespace shell
