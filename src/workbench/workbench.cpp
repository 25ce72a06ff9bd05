/*
 * Connects live windows with the window session. A window's label is parsed into a target, and
 * windows without one, such as "main", are passed over. Destroying a window removes its key from
 * the session; the geometry snapshot measures the remaining windows in logical units and hands
 * them over together.
 */
#include "workbench/workbench.hpp"

#include <cmath>
#include <limits>

#include "workbench/session.hpp"
#include "window_targets/target.hpp"

namespace workbench {

namespace {

using target::Target;

// physical / scale, rounded half away from zero and limited to T's range.
template <class T>
T to_logical(double physical, double scale) {
    const double logical = std::round(physical / scale);
    // The limits are tested before the cast, which is undefined for a value out of range. The
    // negated comparison is also true for NaN, which therefore gives the minimum. At scale 2, 2361
    // becomes 1181 and -3 becomes -2.
    if (!(logical >= static_cast<double>(std::numeric_limits<T>::min()))) return std::numeric_limits<T>::min();
    if (logical >= static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
    return static_cast<T>(logical);
}

}  // namespace

void window_destroyed(const shell::App& app, const shell::Window& window) {
    const auto target = Target::from_label(window.label());
    if (!target) return;
    // Has no effect once shutdown has begun.
    app.state<session::WindowSession>()->closed(target->key());
    if (target->sidecar()) app.emit_to("main", remote_window_closed_event, base::Json(window.label()));
}

bool has_workbench_windows(const shell::App& app) {
    for (const auto& window : app.windows()) {
        if (Target::from_label(window.label())) return true;
    }
    return false;
}

std::optional<Geometry> window_geometry(const shell::Window& window) {
    // Only a window in its normal state is measured, and a query that fails counts as not normal.
    for (auto query : {&shell::Window::is_minimized, &shell::Window::is_maximized, &shell::Window::is_fullscreen}) {
        const auto answer = (window.*query)();
        if (!answer || *answer) return std::nullopt;
    }
    const auto scale = window.scale_factor();
    if (!scale) return std::nullopt;
    const auto size = window.inner_size();
    if (!size) return std::nullopt;
    const auto position = window.outer_position();
    if (!position) return std::nullopt;
    return Geometry{
        .x = to_logical<std::int32_t>(position->x, *scale),
        .y = to_logical<std::int32_t>(position->y, *scale),
        .width = to_logical<std::uint32_t>(size->width, *scale),
        .height = to_logical<std::uint32_t>(size->height, *scale),
    };
}

void save_legacy_geometry(const shell::App& app) {
    std::vector<std::pair<std::string, Geometry>> pairs;
    for (const auto& window : app.windows()) {
        const auto target = Target::from_label(window.label());
        if (!target) continue;
        // A window without a measurable geometry is left out, so its earlier recorded one
        // survives.
        if (auto geometry = window_geometry(window)) pairs.emplace_back(target->key(), *geometry);
    }
    app.state<session::WindowSession>()->save_geometry_snapshot(pairs);
}

}  // namespace workbench
