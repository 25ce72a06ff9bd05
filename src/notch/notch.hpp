#pragma once
// What the start-up needs of the notch overlay: its geometry and its managed state.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace notch {

// Metrics of the screen with the notch (or of the first screen), in points.
struct NotchGeometry {
    bool has_physical_notch = false;
    double notch_width = 0;
    double notch_height = 0;
    double screen_width = 0;
    double screen_height = 0;
    double screen_left_x = 0;
    double screen_top_y = 0;
    std::uint64_t revision = 0;
};

// Used when no screen is found: a 1440 x 900 screen with a 140 x 32 notch area.
NotchGeometry fallback_geometry();

// "NotchGeometry { has_physical_notch: false, notch_width: 140.0, ... }".
std::string debug_string(const NotchGeometry& geometry);

struct NotchState {
    std::mutex mutex;
    std::uint64_t presentation = 0;  // guarded by mutex
    NotchGeometry geometry;          // guarded by mutex
};

namespace macos {
// The geometry of the screen with a notch, else of the first screen; nothing off the
// main thread or without screens. The headless backend has no screens to ask.
std::optional<NotchGeometry> detect_geometry();
}  // namespace macos

}  // namespace notch
