#include "shell/path_scope.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <deque>

namespace shell {

namespace {

// Links followed on one path before it counts as a loop, as the system counts them.
constexpr int max_links = 40;

std::vector<std::string> names_of(std::string_view path) {
    std::vector<std::string> names;
    std::size_t start = 0;
    while (start <= path.size()) {
        auto slash = path.find('/', start);
        if (slash == std::string_view::npos) slash = path.size();
        if (slash > start) names.emplace_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return names;
}

void push_name(std::string& path, std::string_view name) {
    if (!path.ends_with('/')) path.push_back('/');
    path.append(name);
}

void pop_name(std::string& path) {
    const auto slash = path.rfind('/');
    path.erase(slash == 0 ? 1 : slash);
}

std::optional<std::string> read_link(const std::string& path) {
    std::string target(256, '\0');
    for (;;) {
        const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
        if (n < 0) return std::nullopt;
        if (static_cast<std::size_t>(n) < target.size()) {
            target.resize(static_cast<std::size_t>(n));
            return target;
        }
        target.resize(target.size() * 2);
    }
}

bool has_wildcard(std::string_view name) {
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '\\')
            ++i;
        else if (name[i] == '*' || name[i] == '?')
            return true;
    }
    return false;
}

std::string unescape(std::string_view name) {
    std::string plain;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '\\' && i + 1 < name.size()) ++i;
        plain.push_back(name[i]);
    }
    return plain;
}

// The pattern with its fixed leading folders written as they are once links are
// followed, when that differs.
std::optional<std::string> with_links_followed(const std::string& pattern) {
    if (!pattern.starts_with('/')) return std::nullopt;
    const auto names = names_of(pattern);
    std::string fixed = "/";
    std::size_t i = 0;
    for (; i < names.size() && !has_wildcard(names[i]); ++i) {
        const std::string plain = unescape(names[i]);
        if (plain == "." || plain == "..") return std::nullopt;
        push_name(fixed, plain);
    }
    const auto followed = follow_links(fixed);
    if (!followed || *followed == fixed) return std::nullopt;
    std::string variant = glob_escape(*followed);
    for (; i < names.size(); ++i) push_name(variant, names[i]);
    return variant;
}

}  // namespace

bool has_parent_component(std::string_view path) {
    std::size_t start = 0;
    while (start <= path.size()) {
        auto slash = path.find('/', start);
        if (slash == std::string_view::npos) slash = path.size();
        if (path.substr(start, slash - start) == "..") return true;
        start = slash + 1;
    }
    return false;
}

std::optional<std::string> absolute_clean(std::string_view path, std::optional<std::string_view> base) {
    if (has_parent_component(path)) return std::nullopt;
    std::string joined;
    if (path.starts_with('/')) {
        joined = path;
    } else {
        if (!base || !base->starts_with('/') || has_parent_component(*base)) return std::nullopt;
        joined = std::string(*base) + "/" + std::string(path);
    }
    std::string clean = "/";
    for (const auto& name : names_of(joined)) {
        if (name != ".") push_name(clean, name);
    }
    return clean;
}

std::optional<std::string> follow_links(const std::string& path) {
    std::deque<std::string> pending;
    for (auto& name : names_of(path)) pending.push_back(std::move(name));
    std::string done = "/";
    int links = 0;
    bool past_existing = false;
    while (!pending.empty()) {
        const std::string name = std::move(pending.front());
        pending.pop_front();
        if (name == ".") continue;
        if (name == "..") {
            pop_name(done);
            continue;
        }
        std::string next = done;
        push_name(next, name);
        struct stat status {};
        if (past_existing || ::lstat(next.c_str(), &status) != 0) {
            past_existing = true;
            done = std::move(next);
            continue;
        }
        if (!S_ISLNK(status.st_mode)) {
            done = std::move(next);
            continue;
        }
        if (++links > max_links) return std::nullopt;
        const auto target = read_link(next);
        if (!target) return std::nullopt;
        if (target->starts_with('/')) done = "/";
        const auto target_names = names_of(*target);
        pending.insert(pending.begin(), target_names.begin(), target_names.end());
    }
    return done;
}

PathScope::PathScope(const PathScope& other) : m_leading_dot(other.m_leading_dot) {
    std::lock_guard lock(other.m_mutex);
    m_allowed = other.m_allowed;
    m_forbidden = other.m_forbidden;
}

void PathScope::add(std::vector<std::string>& to, std::string pattern) {
    auto variant = with_links_followed(pattern);
    to.push_back(std::move(pattern));
    if (variant) to.push_back(std::move(*variant));
}

void PathScope::allow(std::string pattern) {
    std::lock_guard lock(m_mutex);
    add(m_allowed, std::move(pattern));
}

void PathScope::forbid(std::string pattern) {
    std::lock_guard lock(m_mutex);
    add(m_forbidden, std::move(pattern));
}

void PathScope::allow_file(std::string_view path) { allow(glob_escape(path)); }

void PathScope::allow_directory(std::string_view path, Depth depth) {
    std::string folder = glob_escape(path);
    while (folder.size() > 1 && folder.ends_with('/')) folder.pop_back();
    const std::string below = folder + (folder == "/" ? "" : "/") + (depth == Depth::Recursive ? "**" : "*");
    std::lock_guard lock(m_mutex);
    add(m_allowed, folder);
    add(m_allowed, below);
}

bool PathScope::any_match(const std::vector<std::string>& patterns, const std::string& path) const {
    return std::any_of(patterns.begin(), patterns.end(), [&](const std::string& pattern) {
        return glob_match(pattern, path, GlobMode::Path, m_leading_dot);
    });
}

bool PathScope::allows(const std::string& path) const {
    std::lock_guard lock(m_mutex);
    return any_match(m_allowed, path);
}

bool PathScope::forbids(const std::string& path) const {
    std::lock_guard lock(m_mutex);
    return any_match(m_forbidden, path);
}

std::optional<std::string> admit(std::initializer_list<const PathScope*> scopes, const std::string& path,
                                 LastLink last) {
    const auto admitted = [&](const std::string& candidate) {
        bool allowed = false;
        for (const auto* scope : scopes) {
            if (scope->forbids(candidate)) return false;
            allowed = allowed || scope->allows(candidate);
        }
        return allowed;
    };
    if (!admitted(path)) return std::nullopt;
    std::optional<std::string> followed;
    const auto slash = path.rfind('/');
    if (last == LastLink::Keep && slash != std::string::npos && slash + 1 < path.size()) {
        followed = follow_links(slash == 0 ? "/" : path.substr(0, slash));
        if (followed) push_name(*followed, std::string_view(path).substr(slash + 1));
    } else {
        followed = follow_links(path);
    }
    if (!followed || (*followed != path && !admitted(*followed))) return std::nullopt;
    return followed;
}

}  // namespace shell
