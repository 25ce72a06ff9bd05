#include "window_state/restore.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/log.hpp"
#include "base/thread.hpp"
#include "shell/runtime.hpp"
#include "window_state/fullscreen.hpp"
#include "window_state/tracking.hpp"

namespace window_state {
namespace {

constexpr double min_width = 600;
constexpr double min_height = 400;

// The placement restore applies: the saved one, completed from the capture where it
// has no bounds or no screen.
Placement resolve(const std::optional<Placement>& saved, const Placement& captured) {
    if (!saved) return captured;
    Placement resolved = *saved;
    if (!resolved.bounds) resolved.bounds = captured.bounds;
    if (!resolved.screen) resolved.screen = captured.screen;
    return resolved;
}

Display display_of(const shell::App& app, const shell::Monitor& monitor) {
    const shell::PhysicalRect& area = monitor.work_area;
    return Display{display_id(app, monitor), monitor.name, monitor.position.x, monitor.position.y,
                   monitor.scale_factor, {area.position.x, area.position.y, area.size.width, area.size.height}};
}

// What the saved placement asks for once the window is shown. Main thread.
void apply_saved_window_modes(const shell::App& app, const shell::Window& window, std::uint64_t generation,
                              bool maximized, bool fullscreen) {
    if (!app.state<WindowStates>()->current_generation(window.label(), generation)) return;
    if (maximized) {
        if (auto done = window.maximize(); !done) base::log("[window-state] maximize: " + done.error());
    }
    if (fullscreen) fullscreen::enqueue(app, window, generation);
    schedule(app, window);
}

// Posted from a thread of its own, so that the follow-up runs on a later turn of the
// main loop, after restore and its caller (which shows the window) have finished.
void restore_dispatch(const shell::App& app, const shell::Window& window, std::uint64_t generation, bool maximized,
                      bool fullscreen) {
    auto follow_up = [app, window, generation, maximized, fullscreen] {
        apply_saved_window_modes(app, window, generation, maximized, fullscreen);
    };
    auto started = base::try_start_detached("", [app, follow_up] { (void)app.run_on_main_thread(follow_up); });
    if (started) return;
    // Queued straight from here it still runs on a later turn of the loop.
    if (auto runtime = app.runtime()) (void)runtime->post(follow_up);
}

// Every monitor as a Display, the primary monitor first; the shell's error when the
// monitors cannot be listed.
[[nodiscard]] std::expected<std::vector<Display>, std::string> list_displays(const shell::App& app) {
    auto primary = app.primary_monitor();
    if (!primary) return std::unexpected(primary.error());
    auto monitors = app.available_monitors();
    if (!monitors) return std::unexpected(monitors.error());
    if (*primary && !monitors->empty()) {
        auto same = std::ranges::find((*monitors), (*primary)->position, &shell::Monitor::position);
        if (same != monitors->end()) std::iter_swap(monitors->begin(), same);
    }
    std::vector<Display> displays;
    for (const shell::Monitor& monitor : *monitors) displays.push_back(display_of(app, monitor));
    return displays;
}

}  // namespace

std::expected<void, std::string> restore(const shell::App& app, const shell::Window& window) {
    const std::string& label = window.label();
    if (!is_placed_label(label)) return {};
    auto store = app.state<WindowStates>();
    std::optional<Placement> saved;
    {
        auto lock = store->lock();
        const auto& placements = store->state().placements;
        if (auto found = placements.find(label); found != placements.end()) saved = found->second;
    }
    auto captured = capture(app, window, Placement{});
    if (!captured) return std::unexpected(captured.error());
    const Placement resolved = resolve(saved, *captured);

    std::uint64_t generation = 0;
    {
        auto lock = store->lock();
        State& state = store->state();
        generation = ++state.next_generation;
        state.placements[label] = resolved;
        const Instant now = store->now();
        state.windows[label] = TrackedWindow{now, now, generation, false,
                                             resolved.fullscreen ? FullscreenRestore::Pending : FullscreenRestore::Idle};
        store->save(state);
    }

    if (!app.is_main_thread()) return std::unexpected(std::string("fullscreen observer requires main thread"));
    // The shell has no separate native handle: a window it cannot observe is one it no
    // longer has, and its error stands for the missing handle.
    if (auto observed = fullscreen::observe(app, window, generation); !observed) return observed;

    auto displays = list_displays(app);
    if (!displays) return std::unexpected(displays.error());
    const std::optional<Display> display = choose_display(*displays, resolved.screen);
    if (display && resolved.bounds) {
        // In logical units: the shell converts them with the scale of the display the
        // window goes to, which need not be the scale of the one it is on now.
        const Fitted fitted = fit_into_work_area(*display, *resolved.bounds);
        if (auto moved = window.set_logical_position({fitted.x, fitted.y}); !moved) return moved;
        if (auto sized = window.set_logical_size({fitted.width, fitted.height}); !sized) return sized;
    }

    restore_dispatch(app, window, generation, resolved.maximized, resolved.fullscreen);
    return {};
}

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
