#include "shell/file_access.hpp"

#include <sys/stat.h>

#include <cstdlib>

#include "base/paths.hpp"

namespace shell {

std::optional<std::filesystem::path> app_cache_dir(std::string_view identifier) {
    if (identifier.empty()) return std::nullopt;
    std::filesystem::path cache;
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    if (xdg != nullptr && xdg[0] == '/') {
        cache = xdg;
    } else if (auto home = base::home_dir()) {
        cache = *home / ".cache";
    } else {
        return std::nullopt;
    }
    return cache / std::string(identifier);
}

std::optional<std::string> expand_pattern(std::string_view pattern,
                                          const std::optional<std::filesystem::path>& cache_dir) {
    if (!pattern.starts_with('$')) return std::string(pattern);
    if (!pattern.starts_with(app_cache_variable)) return std::nullopt;
    const std::string_view rest = pattern.substr(app_cache_variable.size());
    if (!rest.empty() && !rest.starts_with('/')) return std::nullopt;
    if (!cache_dir) return std::nullopt;
    const auto folder = absolute_clean(cache_dir->native());
    if (!folder) return std::nullopt;
    return glob_escape(*folder) + std::string(rest);
}

PathScope build_scope(const std::vector<std::string>& allow, const std::vector<std::string>& deny,
                      const std::optional<std::filesystem::path>& cache_dir, LeadingDot leading_dot) {
    PathScope scope(leading_dot);
    for (const auto& pattern : allow) {
        if (auto expanded = expand_pattern(pattern, cache_dir)) scope.allow(std::move(*expanded));
    }
    for (const auto& pattern : deny) {
        if (auto expanded = expand_pattern(pattern, cache_dir)) scope.forbid(std::move(*expanded));
    }
    return scope;
}

namespace {

LeadingDot leading_dot_of(const PathScopeConfig& config) {
    return config.require_literal_leading_dot.value_or(true) ? LeadingDot::Literal : LeadingDot::Wildcard;
}

bool is_directory(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

}  // namespace

FileScopes::FileScopes(std::string_view identifier, const AssetProtocolConfig& asset_protocol)
    : m_cache_dir(app_cache_dir(identifier)),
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
            m_fs.allow_directory(*path, recursive ? PathScope::Depth::Recursive : PathScope::Depth::Children);
            m_asset.allow_directory(*path, PathScope::Depth::Recursive);
        } else {
            m_fs.allow_file(*path);
            m_asset.allow_file(*path);
        }
    }
}

void FileScopes::allow_saved(const std::string& given) {
    const auto path = absolute_clean(given);
    if (!path) return;
    m_fs.allow_file(*path);
    m_asset.allow_file(*path);
}

std::string forbidden_path(std::string_view path) { return "forbidden path: " + std::string(path); }

std::expected<std::string, std::string> check_fs_path(const FileScopes& scopes, const AccessRules& rules,
                                                      const std::vector<AccessEntry>& entries, std::string_view path,
                                                      std::optional<std::string_view> base_dir, LastLink last) {
    if (has_parent_component(path)) return std::unexpected(forbidden_path(path));
    std::optional<std::string> base;
    if (base_dir) {
        if (*base_dir != app_cache_base_dir)
            return std::unexpected("unknown base directory: " + std::string(*base_dir));
        if (!scopes.cache_dir()) return std::unexpected(std::string("no cache directory"));
        base = scopes.cache_dir()->native();
    }
    const auto absolute = absolute_clean(path, base);
    if (!absolute) return std::unexpected(forbidden_path(path));

    const Scope rule = scope_for(rules, "fs", entries);
    const PathScope rule_scope =
        build_scope(scope_patterns(rule.allow, "path"), scope_patterns(rule.deny, "path"), scopes.cache_dir());
    auto admitted = admit({&scopes.fs(), &rule_scope}, *absolute, last);
    if (!admitted) return std::unexpected(forbidden_path(*absolute));
    return std::move(*admitted);
}

}  // namespace shell
