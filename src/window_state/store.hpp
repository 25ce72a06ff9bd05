#pragma once
// The remembered placement of each application window, kept in memory and in
// ~/.kelo/window-state.json, so that a window reopened later comes back where it was.

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <expected>
#include <string_view>

#include "base/clock.hpp"
#include "base/json.hpp"

namespace window_state {

// The last normal geometry of a window, in logical points, relative to its monitor.
struct Bounds {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    double frame_width = 0;
    double frame_height = 0;

    // All finite, a content size of 1 to 32768 and a frame of 0 to 1024 on each axis.
    bool valid() const;
    bool operator==(const Bounds&) const = default;
};

// The monitor a window was on; x and y in desktop coordinates, physical pixels.
struct Screen {
    std::optional<std::string> id;
    std::optional<std::string> name;
    std::int32_t x = 0;
    std::int32_t y = 0;

    bool operator==(const Screen&) const = default;
};

struct Placement {
    std::optional<Bounds> bounds;
    std::optional<Screen> screen;
    bool maximized = false;
    bool fullscreen = false;

    bool operator==(const Placement&) const = default;
};

// One monitor as restore sees it; position and work area in physical pixels.
struct Display {
    struct WorkArea {
        std::int32_t x = 0;
        std::int32_t y = 0;
        std::uint32_t width = 0;
        std::uint32_t height = 0;
    };
    std::optional<std::string> id;
    std::optional<std::string> name;
    std::int32_t x = 0;
    std::int32_t y = 0;
    double scale_factor = 1.0;
    WorkArea work_area;
};

using Instant = std::chrono::steady_clock::time_point;

// Whether the saved full-screen state of a restored window is still being applied
// (Pending), could not be applied and is kept in every capture (Retained), or neither.
enum class FullscreenRestore { Idle, Pending, Retained };

struct TrackedWindow {
    Instant last_change;
    std::optional<Instant> restored_at;
    std::uint64_t generation = 0;
    bool save_scheduled = false;
    FullscreenRestore fullscreen_restore = FullscreenRestore::Idle;
};

namespace fullscreen {

struct Request {
    std::string label;
    std::uint64_t generation = 0;
};

struct ActiveRequest {
    std::string label;
    std::uint64_t generation = 0;
    Instant started;
    bool requested = false;
};

// Windows waiting to be put back into full screen, one at a time.
struct Queue {
    std::deque<Request> waiting;
    std::optional<ActiveRequest> active;
    std::optional<Instant> next_start;
    bool worker_running = false;
};

}  // namespace fullscreen

struct State {
    fullscreen::Queue fullscreen;
    std::map<std::string, Placement> placements;
    std::map<std::string, TrackedWindow> windows;
    std::uint64_t next_generation = 0;
    bool closing = false;
};

// True for the labels whose placement is kept: "main" and the workbench and remote windows.
bool is_placed_label(std::string_view label);

// The file's text for `placements`: compact, labels in ascending byte order, absent
// values as null.
std::string serialize(const std::map<std::string, Placement>& placements);
// The placements a file's text holds, before any filtering; the reader's message when
// the text is not a valid file.
[[nodiscard]] std::expected<std::map<std::string, Placement>, std::string> parse(std::string_view text);

// The time source and the sleeps of the debounce and the full-screen queue.
struct Timing {
    std::shared_ptr<const base::Clock> clock = base::Clock::shared_system();
    std::shared_ptr<base::Sleeper> sleeper = std::make_shared<base::RealSleeper>();
};

// The managed state. Its mutex is never held while a window or monitor is queried.
class WindowStates {
public:
    // Reads ~/.kelo/window-state.json, keeping only the entries of placed labels whose
    // bounds, when present, are valid. Never fails: problems are reported on standard
    // error and the store starts empty. Without a home directory the store is in memory only.
    static std::shared_ptr<WindowStates> load();

    // A store over `path` (none: in memory only) holding `state`.
    WindowStates(std::optional<std::filesystem::path> path, State state, Timing timing = Timing());

    Instant now() const { return m_timing.clock->steady_now(); }
    base::Sleeper& sleeper() const { return *m_timing.sleeper; }

    // Writes state.placements to the file; failures are reported on standard error only.
    // The caller holds the lock that guards `state`. A file that still holds exactly
    // these bytes, as this store last read or wrote it (same file, size, mode and change
    // time, in a folder of mode 0700), is left alone: rewriting it would change nothing
    // but cost two flushes to the disk, at every start among others.
    void save(const State& state) const;

    const std::optional<std::filesystem::path>& path() const { return m_path; }

    // The lock and the state it guards.
    std::unique_lock<std::mutex> lock() const { return std::unique_lock(m_mutex); }
    State& state() { return m_state; }

    // Whether `label`'s tracked instance is generation `generation` and the store is not
    // closing. Takes the lock.
    bool current_generation(const std::string& label, std::uint64_t generation);

private:
    // The file as this store last saw it: its bytes and what tells the same, untouched
    // file apart from any other.
    struct OnDisk {
        std::string bytes;
        struct stat status {};
    };

    std::optional<std::filesystem::path> m_path;
    Timing m_timing;
    mutable std::mutex m_mutex;
    State m_state;                           // guarded by m_mutex
    mutable std::optional<OnDisk> m_on_disk;  // guarded by m_mutex
};

}  // namespace window_state
