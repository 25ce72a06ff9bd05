/*
 * Turns window events into stored placements while the application runs. An event reaches
 * schedule, which stamps the time of change and starts a waiting thread unless one is already
 * pending for that window; the thread then posts debounced_save to the main thread, where sample
 * asks the window for its placement and saves any difference. The windows and placements maps are
 * shared between these threads and are touched only under the store's lock, which is released
 * before a window is queried. A generation number ties a waiting thread to one instance of a
 * window, so a thread left over from a closed window ends without effect.
 */
#include "window_state/tracking.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <future>

#include "base/thread.hpp"
#include "platform/displays.hpp"
#include "window_state/fullscreen.hpp"

namespace window_state {
namespace {

using namespace std::chrono_literals;

// Both the sleep between two looks and the stillness required before a capture.
constexpr auto debounce = 250ms;
// How long after restored_at a regular sample blames a mismatch on the restore still being under
// way.
constexpr auto settle_time = 5s;

std::shared_ptr<WindowStates> store_of(const shell::App& app) { return app.state<WindowStates>(); }

// Whether a capture still disagrees with the maximized or full-screen state restored.
bool disagrees(const Placement& captured, const Placement& restored) {
    if (captured.fullscreen != restored.fullscreen) return true;
    // Maximized counts only outside full screen: in full screen capture carries the previous flag
    // over, so comparing it would say nothing about the window.
    return !captured.fullscreen && !restored.fullscreen && captured.maximized != restored.maximized;
}

// Posted to the main thread by save_debounce_loop. It samples again later by going back through
// schedule, so a restored window that keeps disagreeing is looked at about every 250 ms until the
// settle time is over.
void debounced_save(const shell::App& app, const shell::Window& window, std::uint64_t generation) {
    auto store = store_of(app);
    if (!store->current_generation(window.label(), generation)) return;
    std::chrono::nanoseconds still{};
    {
        auto lock = store->lock();
        auto found = store->state().windows.find(window.label());
        if (found == store->state().windows.end()) return;
        // Cleared before the sample: with the flag still set, the schedule call below would only
        // renew last_change and no thread would start.
        found->second.save_scheduled = false;
        still = store->now() - found->second.last_change;
    }
    // The window may have changed again while this task was queued; it is then not sampled at all
    // and waits for another round.
    if (still < debounce || sample(app, window, SampleMode::Regular)) schedule(app, window);
}

// Takes the store from its starter, so that a thread outliving the application never
// looks the state up again.
void save_debounce_loop(std::shared_ptr<WindowStates> store, shell::App app, shell::Window window,
                        std::uint64_t generation) {
    for (;;) {
        // With changes at 0 and 200 ms, the loop wakes at 250 ms, finds only 50 ms of stillness
        // and sleeps again; at 500 ms it finds 300 ms and posts the save.
        store->sleeper().sleep_for(debounce);
        {
            auto lock = store->lock();
            const State& state = store->state();
            auto found = state.windows.find(window.label());
            // The save_scheduled flag can stay as it is here: the entry is gone, or belongs to a
            // newer instance, or the store is closing and schedule refuses new work.
            if (state.closing || found == state.windows.end() || found->second.generation != generation) return;
            if (store->now() - found->second.last_change < debounce) continue;
        }
        // A loop that has ended drops the task; nothing is left to save then.
        (void)app.run_on_main_thread(
            [app, window, generation] { debounced_save(app, window, generation); });
        return;
    }
}

// Removes only the tracking entry. The placement stays in the store for the next window with this
// label.
void forget_window(const shell::App& app, const shell::Window& window) {
    auto store = store_of(app);
    auto lock = store->lock();
    State& state = store->state();
    auto found = state.windows.find(window.label());
    if (found == state.windows.end()) return;
    // Must come before the erase, which would invalidate the generation read through found.
    fullscreen::drop_requests(state, window.label(), found->second.generation, store->now());
    state.windows.erase(found);
}

}  // namespace

std::expected<Placement, std::string> capture(const shell::App& app, const shell::Window& window,
                                              const Placement& previous) {
    auto minimized = window.is_minimized();
    if (!minimized) return std::unexpected(minimized.error());
    if (*minimized) return previous;

    auto fullscreen = window.is_fullscreen();
    if (!fullscreen) return std::unexpected(fullscreen.error());
    // Starts from the previous placement, so whatever is not learned below keeps its old value.
    Placement placement = previous;
    placement.fullscreen = *fullscreen;
    // In full screen the window's maximized state is not its own to report: the flag
    // stays as it was, and the window is not asked.
    if (!*fullscreen) {
        auto maximized_now = window.is_maximized();
        if (!maximized_now) return std::unexpected(maximized_now.error());
        placement.maximized = *maximized_now;
    }

    auto monitor = window.current_monitor();
    if (!monitor) return std::unexpected(monitor.error());
    if (!*monitor) return placement;
    const shell::Monitor& m = **monitor;
    placement.screen = Screen{display_id(app, m), m.name, m.position.x, m.position.y};

    // Bounds hold the last normal geometry. Overwriting them now would lose the size the window
    // returns to, though the screen above has already been updated.
    if (placement.maximized || placement.fullscreen) return placement;
    auto outer = window.outer_position();
    if (!outer) return std::unexpected(outer.error());
    auto inner = window.inner_size();
    if (!inner) return std::unexpected(inner.error());
    auto outer_size = window.outer_size();
    if (!outer_size) return std::unexpected(outer_size.error());
    const double s = m.scale_factor;
    // Position comes from the outer frame, size from the content. On a monitor at x 1920 with
    // scale 2, an outer x of 2120 gives 100 points; an inner width of 1600 and an outer width of
    // 1616 give 800 and a frame of 8. A negative frame becomes 0.
    const Bounds candidate{
        (static_cast<double>(outer->x) - m.position.x) / s,
        (static_cast<double>(outer->y) - m.position.y) / s,
        inner->width / s,
        inner->height / s,
        std::max(outer_size->width / s - inner->width / s, 0.0),
        std::max(outer_size->height / s - inner->height / s, 0.0),
    };
    // An unusable geometry, such as a width of 0, leaves the previous bounds in place while the
    // new flags and screen are still returned.
    if (candidate.valid()) placement.bounds = candidate;
    return placement;
}

std::optional<std::string> display_id(const shell::App& app, const shell::Monitor& monitor) {
    if (!app.is_main_thread()) return std::nullopt;
    // Displays are compared in points, so a monitor at 3840 physical pixels with scale 2 is looked
    // for at 1920.
    const double target_x = monitor.position.x / monitor.scale_factor;
    const double target_y = monitor.position.y / monitor.scale_factor;
    auto displays = platform::displays()->list();
    if (!displays) return std::nullopt;
    for (const platform::DisplayInfo& display : *displays) {
        if (std::abs(display.x - target_x) > 1 || std::abs(display.y - target_y) > 1) continue;
        if (!display.uuid) return std::nullopt;
        std::string hex;
        for (std::uint8_t byte : *display.uuid) {
            char digits[3];
            // Two digits per byte, so 10 becomes "0a"; the third character of the buffer is for
            // the terminating null.
            std::snprintf(digits, sizeof digits, "%02x", byte);
            hex += digits;
        }
        return hex;
    }
    return std::nullopt;
}

// The lock is dropped while the window is queried, so the entry is looked up afresh afterwards
// instead of keeping an iterator that an erase could have invalidated.
bool sample(const shell::App& app, const shell::Window& window, SampleMode mode) {
    auto store = store_of(app);
    Placement previous;
    std::optional<Instant> restored_at;
    {
        auto lock = store->lock();
        const State& state = store->state();
        if (state.closing && mode == SampleMode::Regular) return false;
        auto found = state.windows.find(window.label());
        if (found == state.windows.end()) return false;
        // The window has not reached its saved full-screen state yet; a capture now would
        // overwrite that state with false.
        if (found->second.fullscreen_restore == FullscreenRestore::Pending) return false;
        if (auto stored = state.placements.find(window.label()); stored != state.placements.end()) {
            previous = stored->second;
        }
        restored_at = found->second.restored_at;
    }

    auto captured = capture(app, window, previous);
    // A failed query leaves the stored placement alone and asks for no retry; the next event
    // starts a new attempt.
    if (!captured) return false;
    {
        auto lock = store->lock();
        auto found = store->state().windows.find(window.label());
        // Set before the comparison below, so that a saved full-screen state which could not be
        // applied does not count as a disagreement.
        if (found != store->state().windows.end() && found->second.fullscreen_restore == FullscreenRestore::Retained) {
            captured->fullscreen = true;
        }
    }

    if (restored_at && disagrees(*captured, previous)) {
        // A forced sample cannot wait for the window to settle, so it keeps the stored placement
        // whatever the elapsed time.
        if (mode == SampleMode::Forced) return true;
        if (store->now() - *restored_at < settle_time) return true;
    }

    auto lock = store->lock();
    State& state = store->state();
    auto found = state.windows.find(window.label());
    if (found == state.windows.end()) return false;
    // The restore counts as settled once a capture agrees or 5 s have passed, even if nothing
    // needs writing. From then on a changed flag is stored without delay.
    found->second.restored_at.reset();
    // Floating-point equality on purpose: any change at all is worth writing.
    if (*captured == previous) return false;
    state.placements[window.label()] = std::move(*captured);
    store->save(state);
    return false;
}

void schedule(const shell::App& app, const shell::Window& window) {
    auto store = store_of(app);
    std::uint64_t generation = 0;
    {
        auto lock = store->lock();
        State& state = store->state();
        auto found = state.windows.find(window.label());
        if (state.closing || found == state.windows.end()) return;
        // Stamped before the flag is tested, because a loop already waiting reads this time to
        // extend its wait. A long drag thus needs one thread, not one per event.
        found->second.last_change = store->now();
        if (found->second.save_scheduled) return;
        found->second.save_scheduled = true;
        generation = found->second.generation;
    }
    if (!base::try_start_detached("", [store, app, window, generation] {
            save_debounce_loop(store, app, window, generation);
        })) {
        // Without a thread nothing would ever clear the flag; clearing it lets the next
        // change notice try again.
        auto lock = store->lock();
        auto found = store->state().windows.find(window.label());
        // The label may have passed to a new instance since the lock was released; that instance's
        // flag belongs to its own loop.
        if (found != store->state().windows.end() && found->second.generation == generation) {
            found->second.save_scheduled = false;
        }
    }
}

void on_event(const shell::App& app, const shell::Window& window, const shell::WindowEvent& event) {
    if (!is_placed_label(window.label())) return;
    switch (event.kind) {
        case shell::WindowEventKind::Resized:
        case shell::WindowEventKind::Moved:
        case shell::WindowEventKind::Focused:
        case shell::WindowEventKind::ScaleFactorChanged:
            schedule(app, window);
            return;
        // Captured at once, since the Destroyed event removes the entry and a debounce still
        // waiting would then save nothing.
        case shell::WindowEventKind::CloseRequested:
            (void)sample(app, window, SampleMode::Regular);
            return;
        case shell::WindowEventKind::Destroyed:
            fullscreen::forget_fullscreen_observer(window);
            forget_window(app, window);
            return;
    }
}

void save_all(const shell::App& app, SaveMode mode) {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    // The promise lives in the task: a task dropped unrun breaks it, which ends the wait too.
    auto posted = app.run_on_main_thread([app, mode, done] {
        auto store = store_of(app);
        if (mode == SaveMode::Final) {
            auto lock = store->lock();
            // Set before the windows are visited: regular samples and new schedules stop here,
            // while the forced samples below still pass.
            store->state().closing = true;
        }
        for (const shell::Window& window : app.windows()) {
            if (is_placed_label(window.label())) (void)sample(app, window, SampleMode::Forced);
        }
        done->set_value();
    });
    if (!posted) return;
    finished.wait();
}

}  // namespace window_state
