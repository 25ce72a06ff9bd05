/*
 * Decides whether paths fall within sets of allowed and forbidden glob patterns, judging each path
 * both as written and with its symbolic links followed. absolute_clean brings a path into absolute
 * form, and admit matches it, runs it through follow_links, matches the result again and returns
 * that result. PathScope likewise stores a pattern in both forms when they differ, so that either
 * spelling of a folder matches. Its lists are guarded by a mutex, and a forbidden match in one
 * scope outweighs an allowed match in another. Links are read from the file system at the moment
 * of the call.
 */
#include "shell/path_scope.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <deque>

#include "base/unique_fd.hpp"

namespace shell {

namespace {

// Links followed on one path before it counts as a loop, as the system counts them.
constexpr int max_links = 40;

// Empty names are dropped, so "/a//b/" gives "a" and "b"; "." and ".." are kept for the caller to
// handle.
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

// "/a/b" becomes "/a", "/a" becomes "/", and "/" stays as it is. The path must contain a slash.
void pop_name(std::string& path) {
    const auto slash = path.rfind('/');
    path.erase(slash == 0 ? 1 : slash);
}

std::optional<std::string> read_link(int folder, const std::string& name) {
    std::string target(256, '\0');
    for (;;) {
        const ssize_t n = ::readlinkat(folder, name.c_str(), target.data(), target.size());
        if (n < 0) return std::nullopt;
        // readlinkat cuts a long target short without an error and adds no NUL, so a completely
        // filled buffer may hold only part of it. A target of exactly 256 bytes is read again with
        // 512.
        if (static_cast<std::size_t>(n) < target.size()) {
            target.resize(static_cast<std::size_t>(n));
            return target;
        }
        target.resize(target.size() * 2);
    }
}

// A descriptor on the folder `name` inside `folder`, not following a link; none when it
// cannot be opened. It serves only for looking names up (O_PATH needs no read right).
base::UniqueFd open_folder(int folder, const char* name) {
    return base::UniqueFd(::openat(folder, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// Whether the system can take the path at all: shorter than its limit, without a NUL.
bool fits_the_system(std::string_view path) {
    // PATH_MAX includes the final NUL, hence the strict comparison. A NUL inside would end the
    // path early for the system, which would then see another path than the one matched.
    return path.size() < PATH_MAX && path.find('\0') == std::string_view::npos;
}

// A backslash takes the meaning from the character after it, so "a\*" has no wildcard and "a*" has
// one.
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
        // A backslash at the very end has nothing to escape and is kept as a character.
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
        // These names make the fixed part ambiguous as a pattern, so it gets no second form.
        if (plain == "." || plain == "..") return std::nullopt;
        push_name(fixed, plain);
    }
    const auto followed = follow_links(fixed);
    if (!followed || *followed == fixed) return std::nullopt;
    // The followed path is plain text and must be escaped again, or a '*' in a real folder name
    // would act as a wildcard. The remaining names are still patterns and go in unchanged.
    std::string variant = glob_escape(*followed);
    for (; i < names.size(); ++i) push_name(variant, names[i]);
    return variant;
}

}  // namespace

// Only a whole name counts: "a/../b" has a parent component, "a..b" has none.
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

// A path with ".." is refused instead of shortened, because behind a link the parent is not the
// folder written before it. A relative path needs an absolute base that meets the same conditions:
// "./a//b" on "/home" gives "/home/a/b".
std::optional<std::string> absolute_clean(std::string_view path, std::optional<std::string_view> base) {
    if (!fits_the_system(path) || has_parent_component(path)) return std::nullopt;
    std::string joined;
    if (path.starts_with('/')) {
        joined = path;
    } else {
        if (!base || !base->starts_with('/') || !fits_the_system(*base) || has_parent_component(*base)) {
            return std::nullopt;
        }
        joined = std::string(*base) + "/" + std::string(path);
    }
    std::string clean = "/";
    for (const auto& name : names_of(joined)) {
        if (name != ".") push_name(clean, name);
    }
    // The path and the base can each fit and still be too long together.
    if (!fits_the_system(clean)) return std::nullopt;
    return clean;
}

// Walks the path name by name from the root, putting the names of each link's target in place of
// the link. Names past the existing part are kept as written, so a file still to be created gets a
// result as well.
std::optional<std::string> follow_links(const std::string& path) {
    if (!fits_the_system(path)) return std::nullopt;
    std::deque<std::string> pending;
    for (auto& name : names_of(path)) pending.push_back(std::move(name));
    // `done` is the part already followed. While it exists, `folder` is open on it, so that
    // each name is looked up in its folder alone and the work stays linear in the path.
    // A folder that exists but cannot be opened ends the walk: its names could hide links.
    std::string done = "/";
    base::UniqueFd folder = open_folder(AT_FDCWD, "/");
    if (!folder) return std::nullopt;
    bool past_existing = false;
    int links = 0;
    while (!pending.empty()) {
        const std::string name = std::move(pending.front());
        pending.pop_front();
        if (name == ".") continue;
        // By now the links before this name have been replaced, so removing the last name of
        // `done` gives the real parent. At the root both the text and the descriptor stay where
        // they are.
        if (name == "..") {
            pop_name(done);
            if (!past_existing && !(folder = open_folder(folder.get(), ".."))) return std::nullopt;
            continue;
        }
        struct stat status {};
        if (past_existing || ::fstatat(folder.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            past_existing = true;
            push_name(done, name);
            continue;
        }
        if (S_ISLNK(status.st_mode)) {
            // Counted over the whole path, nested links included: the fortieth is still followed,
            // the next one ends the walk.
            if (++links > max_links) return std::nullopt;
            const auto target = read_link(folder.get(), name);
            if (!target) return std::nullopt;
            // An absolute target starts again from the root. A relative one goes on from the
            // folder that holds the link, which `done` and `folder` still stand for, since the
            // link's own name was not added.
            if (target->starts_with('/')) {
                done = "/";
                if (!(folder = open_folder(AT_FDCWD, "/"))) return std::nullopt;
            }
            const auto target_names = names_of(*target);
            // Put in front of what is left, in order: a link to "b/c" followed by "x" leaves b, c,
            // x. Links within the target are met in their turn.
            pending.insert(pending.begin(), target_names.begin(), target_names.end());
            continue;
        }
        push_name(done, name);
        if (!S_ISDIR(status.st_mode)) {
            // Nothing can lie below what is not a folder.
            past_existing = true;
        } else if (!(folder = open_folder(folder.get(), name.c_str()))) {
            return std::nullopt;
        }
    }
    // Targets can be longer than the links they replace, so the result is measured again.
    if (!fits_the_system(done)) return std::nullopt;
    return done;
}

// The new object has a mutex of its own; locking the other's once for both lists copies them as
// they stood at one moment.
PathScope::PathScope(const PathScope& other) : m_leading_dot(other.m_leading_dot) {
    std::lock_guard lock(other.m_mutex);
    m_allowed = other.m_allowed;
    m_forbidden = other.m_forbidden;
}

// Called with m_mutex held. The variant is worked out before the pattern is moved away, and it
// reflects the links as they are now, not as they may be changed later.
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

// Escaping makes a '*' or '?' in the file's name stand for itself.
void PathScope::allow_file(std::string_view path) { allow(glob_escape(path)); }

void PathScope::allow_directory(std::string_view path, Depth depth) {
    std::string folder = glob_escape(path);
    while (folder.size() > 1 && folder.ends_with('/')) folder.pop_back();
    const std::string below = folder + (folder == "/" ? "" : "/") + (depth == Depth::Recursive ? "**" : "*");
    // One lock covers both patterns, so no check sees the folder allowed without its contents.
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

bool admits_as_written(std::initializer_list<const PathScope*> scopes, const std::string& path) {
    bool allowed = false;
    for (const auto* scope : scopes) {
        // The loop does not stop at the first scope that allows the path, since a later one may
        // forbid it. With no scopes the answer is no.
        if (scope->forbids(path)) return false;
        allowed = allowed || scope->allows(path);
    }
    return allowed;
}

// Both forms must pass: if only /data is allowed and /data/x is a link to /etc/x, the path passes
// as written and fails once followed.
std::optional<std::string> admit(std::initializer_list<const PathScope*> scopes, const std::string& path,
                                 LastLink last) {
    const auto admitted = [&](const std::string& candidate) { return admits_as_written(scopes, candidate); };
    if (!admitted(path)) return std::nullopt;
    std::optional<std::string> followed;
    const auto slash = path.rfind('/');
    // With Keep, only the folders before the last name are followed, so the result names the link
    // itself and not its target. A path that ends in a slash has no last name to keep and is
    // followed whole.
    if (last == LastLink::Keep && slash != std::string::npos && slash + 1 < path.size()) {
        followed = follow_links(slash == 0 ? "/" : path.substr(0, slash));
        if (followed) push_name(*followed, std::string_view(path).substr(slash + 1));
    } else {
        followed = follow_links(path);
    }
    // An unchanged path has already passed and is not matched a second time.
    if (!followed || (*followed != path && !admitted(*followed))) return std::nullopt;
    return followed;
}

}  // namespace shell
