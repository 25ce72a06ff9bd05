#include "window_state/restore.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace window_state {
namespace {

constexpr double min_width = 600;
constexpr double min_height = 400;

}  // namespace

std::vector<Display> matching_displays(const std::vector<Display>& displays, const Screen& screen) {
    std::vector<Display> matching;
    if (screen.id) {
        std::ranges::copy_if(displays, std::back_inserter(matching),
                             [&](const Display& display) { return display.id == screen.id; });
    } else if (screen.name) {
        std::ranges::copy_if(displays, std::back_inserter(matching),
                             [&](const Display& display) { return display.name == screen.name; });
    }
    return matching;
}

std::optional<Display> choose_display(const std::vector<Display>& displays, const std::optional<Screen>& screen) {
    if (displays.empty()) return std::nullopt;
    if (!screen) return displays.front();
    const std::vector<Display> matching = matching_displays(displays, *screen);
    if (matching.empty()) return displays.front();
    auto at_position = std::ranges::find_if(
        matching, [&](const Display& display) { return display.x == screen->x && display.y == screen->y; });
    return at_position != matching.end() ? *at_position : matching.front();
}

std::int32_t round_to_pixel(double value) {
    if (std::isnan(value)) return 0;
    const double rounded = std::round(value);
    if (rounded <= std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
    if (rounded >= std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(rounded);
}

Fitted fit_into_work_area(const Display& display, const Bounds& bounds) {
    const double s = display.scale_factor;
    const double wx = display.work_area.x;
    const double wy = display.work_area.y;
    const double ww = display.work_area.width;
    const double wh = display.work_area.height;
    // The minimum content size wins over a work area too small for it.
    const double width = std::min(std::max(bounds.width, min_width), std::max(ww / s - bounds.frame_width, min_width));
    const double height =
        std::min(std::max(bounds.height, min_height), std::max(wh / s - bounds.frame_height, min_height));
    const double highest_x = std::max(wx + ww - (bounds.frame_width + width) * s, wx);
    const double highest_y = std::max(wy + wh - (bounds.frame_height + height) * s, wy);
    const double px = std::clamp(bounds.x * s + display.x, wx, highest_x);
    const double py = std::clamp(bounds.y * s + display.y, wy, highest_y);
    return Fitted{round_to_pixel(px) / s, round_to_pixel(py) / s, width, height};
}

}  // namespace window_state
