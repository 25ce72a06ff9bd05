#pragma once
// The window session: which secondary windows are open, so that the web user interface
// can reopen them after the next start, and the last normal geometry of each captured at
// quit. It alone reads and writes ~/.kelo/workbench-windows.json, a compact JSON object
// from session key (see window_targets/target.hpp) to null or a geometry, keys in
// ascending byte order.
//
// Every operation holds the session's mutex from its first read to the end of its file
// write, on the calling thread, so the file always holds a state the lock saw. No other
// lock is taken while it is held; callers that hold workbench::WINDOW_CREATION take it
// first. Once shutdown has begun, opening and closing windows no longer changes the
// session, so windows destroyed while the application quits reopen at the next start.
// No operation reports an error: failures to read or write are logged as one line.

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "workbench/geometry.hpp"

namespace workbench::session {

// Session keys with their recorded geometry (none when unknown), in ascending byte order.
using Windows = std::map<std::string, std::optional<Geometry>>;

struct Session {
    Windows windows;
    bool workbench_restore_pending = true;
    bool remote_restore_pending = true;
    bool exiting = false;
};

class WindowSession {
public:
    // Reads the session file of the user's home directory. A missing file starts an
    // empty session silently; an unreadable or malformed one starts it empty with
    // "[workbench] could not read window session: <error>" or "[workbench] invalid window
    // session: <reader's message>" and is left as it is until the next write replaces it.
    // Keys that name no secondary window are dropped silently. Without a home directory
    // the session lives in memory only.
    static WindowSession load();
    // The same with the session file at `path`, or in memory only when it is none.
    static WindowSession load_from(std::optional<std::filesystem::path> path);

    WindowSession(WindowSession&& other) noexcept;
    WindowSession(const WindowSession&) = delete;
    WindowSession& operator=(const WindowSession&) = delete;

    const std::optional<std::filesystem::path>& path() const { return m_path; }

    bool is_exiting() const;
    // Freezes the set of windows for the rest of the process.
    void begin_shutdown();
    // False once exiting; otherwise whether the key is recorded.
    bool should_restore(const std::string& key) const;
    // Records a window that was built. A key already recorded keeps its geometry. Writes
    // the file either way; does nothing once exiting.
    void opened(const std::string& key, std::optional<Geometry> geometry);
    // Forgets a window; writes the file only when the key was recorded. Does nothing
    // once exiting.
    void closed(const std::string& key);
    // The local windows to reopen, once per run: recorded local keys that are among
    // `available_ids`; the others are removed and the file is written. Empty on every
    // later call and once exiting.
    Windows take_restore_candidates(const std::vector<std::string>& available_ids);
    // The remote windows to reopen, once per run: recorded remote keys whose sidecar is
    // among `paired_ids`; the others are removed and the file is written. Empty on every
    // later call and once exiting.
    Windows take_remote_restore_candidates(const std::vector<std::string>& paired_ids);
    // Replaces the geometry of every recorded key among `pairs` (keys not recorded are
    // ignored) and writes the file, also when `pairs` is empty and also once exiting.
    void save_geometry_snapshot(const std::vector<std::pair<std::string, Geometry>>& pairs);

    // A copy of the state, for tests and diagnostics.
    Session snapshot() const;

private:
    WindowSession(std::optional<std::filesystem::path> path, Session session);
    // Writes the whole session; the caller holds m_mutex.
    void save(const Session& session) const;

    std::optional<std::filesystem::path> m_path;
    mutable std::mutex m_mutex;
    Session m_session;  // guarded by m_mutex
};

// The file's text for `windows`: compact JSON, keys in ascending byte order.
std::string serialize(const Windows& windows);

// The windows of a session file's text, or the reader's message. Keys are not checked.
[[nodiscard]] std::expected<Windows, std::string> parse(std::string_view text);

}  // namespace workbench::session
