/*
 * Keeps the record of open secondary windows in memory and mirrors it to a JSON file. Loading
 * reads, parses and filters that file once; later changes to the windows edit the map under the
 * mutex and rewrite the whole file from it. Two pending flags let each restore list be handed out
 * once. The exiting flag stops opening, closing and restoring from touching the record, while the
 * last geometry snapshot still goes through.
 */
#include "workbench/session.hpp"

#include <algorithm>

#include "base/json.hpp"
#include "base/log.hpp"
#include "base/paths.hpp"
#include "file_mode/file_mode.hpp"
#include "window_targets/target.hpp"

namespace workbench::session {

namespace {

constexpr std::string_view file_name = "workbench-windows.json";
constexpr std::string_view remote_prefix = "remote:";

// A workbench id cannot hold ":", so the prefix separates the two kinds of key: a local workbench
// named "remote-a" is not taken for a remote one.
bool is_remote_key(const std::string& key) { return key.starts_with(remote_prefix); }

bool contains(const std::vector<std::string>& ids, const std::string& id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

Windows read_file(const std::filesystem::path& path) {
    auto text = file_mode::read_to_string_secure(path);
    if (!text) {
        if (text.error().kind != base::ErrorKind::NotFound) {
            base::log("[workbench] could not read window session: " + text.error().text());
        }
        return {};
    }
    auto windows = parse(*text);
    if (!windows) {
        base::log("[workbench] invalid window session: " + windows.error());
        return {};
    }
    // parse accepts any key text, so keys that form no target, such as "Foo" with its uppercase
    // letter, are weeded out here.
    std::erase_if(*windows, [](const auto& entry) { return !target::Target::from_key(entry.first); });
    // The map sits inside the expected, so without the move it would be copied.
    return std::move(*windows);
}

}  // namespace

std::string serialize(const Windows& windows) {
    // std::map orders std::string keys by their bytes, which is the file's order, and
    // holds each key once, so every member is appended without a search.
    base::Json json = base::Json::object();
    base::reserve_members(json, windows.size());
    for (const auto& [key, geometry] : windows) {
        base::append_new_member(json, key, geometry ? to_json(*geometry) : base::Json(nullptr));
    }
    return base::to_json_compact(json);
}

std::expected<Windows, std::string> parse(std::string_view text) {
    // A key that stands twice keeps its later value, as a map read from the file would;
    // a geometry that names a member twice is refused.
    auto json = base::parse_json_strict(text, base::OuterDuplicateKeys::KeepLater);
    if (!json) return std::unexpected(json.error());
    if (!json->is_object()) return std::unexpected(base::invalid_type(*json, "a map"));
    Windows windows;
    for (const auto& [key, value] : json->items()) {
        // Null means an open window of unknown geometry. The key still enters the map, since its
        // presence alone makes the window a candidate for reopening.
        if (value.is_null()) {
            windows[key] = std::nullopt;
            continue;
        }
        auto geometry = geometry_from_json(value);
        // One bad geometry refuses the whole text, so a load never yields half a session.
        if (!geometry) return std::unexpected(geometry.error());
        windows[key] = *geometry;
    }
    return windows;
}

WindowSession WindowSession::load() {
    auto data_dir = base::data_dir();
    if (!data_dir) return load_from(std::nullopt);
    return load_from(*data_dir / file_name);
}

WindowSession WindowSession::load_from(std::optional<std::filesystem::path> path) {
    Session session;
    if (path) session.windows = read_file(*path);
    return WindowSession(std::move(path), std::move(session));
}

WindowSession::WindowSession(std::optional<std::filesystem::path> path, Session session)
    : m_path(std::move(path)), m_session(std::move(session)) {}

// A mutex cannot be moved: the new object starts with its own, and the state is taken over under
// the source's lock.
WindowSession::WindowSession(WindowSession&& other) noexcept : m_path(std::move(other.m_path)) {
    std::lock_guard lock(other.m_mutex);
    m_session = std::move(other.m_session);
}

bool WindowSession::is_exiting() const {
    std::lock_guard lock(m_mutex);
    return m_session.exiting;
}

void WindowSession::begin_shutdown() {
    std::lock_guard lock(m_mutex);
    m_session.exiting = true;
}

bool WindowSession::should_restore(const std::string& key) const {
    std::lock_guard lock(m_mutex);
    return !m_session.exiting && m_session.windows.contains(key);
}

void WindowSession::opened(const std::string& key, std::optional<Geometry> geometry) {
    std::lock_guard lock(m_mutex);
    if (m_session.exiting) return;
    // A restored window's key is still in the map, so try_emplace leaves its saved geometry alone
    // until a snapshot replaces it.
    m_session.windows.try_emplace(key, geometry);
    save(m_session);
}

void WindowSession::closed(const std::string& key) {
    std::lock_guard lock(m_mutex);
    if (m_session.exiting) return;
    if (m_session.windows.erase(key) > 0) save(m_session);
}

Windows WindowSession::take_restore_candidates(const std::vector<std::string>& available_ids) {
    std::lock_guard lock(m_mutex);
    // A call made while exiting returns before the flag is cleared and changes nothing.
    if (!m_session.workbench_restore_pending || m_session.exiting) return {};
    m_session.workbench_restore_pending = false;
    // Remote keys are left for the other restore call. With "a", "b" and one remote key recorded
    // and only "a" available, "b" is erased, the remote key stays and the result holds "a".
    std::erase_if(m_session.windows, [&](const auto& entry) {
        return !is_remote_key(entry.first) && !contains(available_ids, entry.first);
    });
    save(m_session);
    // The candidates are copies; their entries stay recorded, which should_restore relies on when
    // each window is about to be reopened.
    Windows candidates;
    for (const auto& [key, geometry] : m_session.windows) {
        if (!is_remote_key(key)) candidates.emplace(key, geometry);
    }
    return candidates;
}

Windows WindowSession::take_remote_restore_candidates(const std::vector<std::string>& paired_ids) {
    std::lock_guard lock(m_mutex);
    if (!m_session.remote_restore_pending || m_session.exiting) return {};
    m_session.remote_restore_pending = false;
    // Local keys have no sidecar and are kept. A remote workbench key is judged by its sidecar
    // alone, so unpairing a sidecar drops its own window and all its workbench windows together.
    std::erase_if(m_session.windows, [&](const auto& entry) {
        const auto target = target::Target::from_key(entry.first);
        if (!target) return true;
        return target->sidecar() && !contains(paired_ids, *target->sidecar());
    });
    save(m_session);
    Windows candidates;
    for (const auto& [key, geometry] : m_session.windows) {
        if (is_remote_key(key)) candidates.emplace(key, geometry);
    }
    return candidates;
}

// Leaves out the exiting check that opened and closed make, because prepare_shutdown calls this
// after shutdown has begun.
void WindowSession::save_geometry_snapshot(const std::vector<std::pair<std::string, Geometry>>& pairs) {
    std::lock_guard lock(m_mutex);
    for (const auto& [key, geometry] : pairs) {
        // A lookup instead of operator[], which would insert the key and so bring back a window
        // that is no longer recorded.
        auto recorded = m_session.windows.find(key);
        if (recorded != m_session.windows.end()) recorded->second = geometry;
    }
    save(m_session);
}

Session WindowSession::snapshot() const {
    std::lock_guard lock(m_mutex);
    return m_session;
}

// A failed write leaves the map as it is, and the next successful save writes everything again.
void WindowSession::save(const Session& session) const {
    if (!m_path) return;
    if (auto written = file_mode::write_secure_atomic(*m_path, serialize(session.windows)); !written) {
        base::log("[workbench] could not save window session: " + written.error().text());
    }
}

}  // namespace workbench::session
