#pragma once
// Sets of path patterns that confine what pages reach on disk, and the path handling
// that every check goes through.
//
// A path is checked twice: as written (made absolute and cleaned, never with a ".."
// name) and with every symbolic link in it followed, so that a link inside an allowed
// folder cannot lead anywhere the scope does not allow.

#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/glob.hpp"

namespace shell {

// True when a name of the path is "..".
bool has_parent_component(std::string_view path);

// `path` made absolute (a relative one joined to `base`) without empty or "." names and
// without a trailing "/". Nothing when the path has a ".." name or a NUL byte (which the
// system would take as its end), is relative with no absolute base, or is not shorter
// than the system's limit (PATH_MAX): the system could reach no such file, and refusing
// it at once keeps the work on hostile input small.
std::optional<std::string> absolute_clean(std::string_view path, std::optional<std::string_view> base = std::nullopt);

// `path` (absolute and clean) with every symbolic link in it followed, the last name
// included; names past the last existing folder are kept as written. Nothing when the
// links loop, a link or an existing folder cannot be read, or the path, before or after,
// does not fit the system's limit. Linear in the path and the links' targets.
std::optional<std::string> follow_links(const std::string& path);

// Allowed and forbidden glob patterns over absolute paths. Additions and checks take
// the scope's own lock, so an addition holds for the next check on any thread.
class PathScope final {
public:
    explicit PathScope(LeadingDot leading_dot = LeadingDot::Literal) : m_leading_dot(leading_dot) {}
    PathScope(const PathScope& other);
    PathScope& operator=(const PathScope&) = delete;

    void allow(std::string pattern);
    void forbid(std::string pattern);
    // One file (or folder, without what is inside it).
    void allow_file(std::string_view path);
    // A folder with its direct children, or with everything below it.
    enum class Depth { Children, Recursive };
    void allow_directory(std::string_view path, Depth depth);

    // Whether a pattern matches `path` (absolute and clean).
    bool allows(const std::string& path) const;
    bool forbids(const std::string& path) const;

private:
    // Each pattern also in the form its fixed leading folders take once links in them are
    // followed, so that a path checked with its links followed still matches.
    static void add(std::vector<std::string>& to, std::string pattern);
    bool any_match(const std::vector<std::string>& patterns, const std::string& path) const;

    LeadingDot m_leading_dot;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_allowed;    // guarded by m_mutex
    std::vector<std::string> m_forbidden;  // guarded by m_mutex
};

// Whether the last name of a path is followed when it is a link: yes for what reads or
// writes a file's content, no for what acts on the name itself (remove, rename, mkdir).
enum class LastLink { Follow, Keep };

// Whether `path` (absolute and clean) is admitted by `scopes` together as it is written,
// its links not looked at: no scope forbids it and at least one allows it.
bool admits_as_written(std::initializer_list<const PathScope*> scopes, const std::string& path);

// Whether `path` (absolute and clean) may be reached through `scopes` together: no scope
// forbids it and at least one allows it, both as written and with its links followed.
// Returns the path with its links followed, which is the one to operate on.
std::optional<std::string> admit(std::initializer_list<const PathScope*> scopes, const std::string& path,
                                 LastLink last = LastLink::Follow);

}  // namespace shell
