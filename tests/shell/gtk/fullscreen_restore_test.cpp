// The program's own use of the full-screen confirmation on GTK: a window saved in full
// screen is put back into it under a window manager, and the manager's confirmation ends
// the request, as it does on the headless backend.

#include <gtest/gtest.h>

#include "base/clock.hpp"
#include "shell/gtk/gtk_harness.hpp"
#include "support/temp_dir.hpp"
#include "support/window_manager.hpp"
#include "window_state/fullscreen.hpp"
#include "window_state/restore.hpp"
#include "window_state/tracking.hpp"

namespace shell::gtk::testing {
namespace {

using namespace std::chrono_literals;

TEST(GtkFullScreenRestore, a_window_saved_in_full_screen_is_put_back_and_the_confirmation_ends_the_request) {
    test_support::WindowManager manager(test_display());
    ASSERT_TRUE(manager.running()) << manager.log();
    test_support::TempDir dir;
    auto clock = std::make_shared<base::ManualClock>();
    auto sleeper = std::make_shared<base::ManualSleeper>(clock);
    window_state::State saved;
    saved.placements["main"] = window_state::Placement{window_state::Bounds{60, 40, 400, 300, 0, 0}, std::nullopt, false, true};
    // The queue's ticks are taken by hand: a worker counts as running, so none starts.
    saved.fullscreen.worker_running = true;
    auto store = std::make_shared<window_state::WindowStates>(dir / "window-state.json", std::move(saved),
                                                              window_state::Timing{clock, sleeper});
    Builder builder;
    builder.manage(store);
    builder.on_window_event([](App app, const Window& window, const WindowEvent& event) {
        window_state::on_event(app, window, event);
    });
    GtkHarness harness(std::move(builder), blank_main_window({{60, 40}, {400, 300}}));
    ASSERT_TRUE(harness.ready());
    const Window main = *harness.app().get_window("main");
    auto request = [&] {
        auto lock = store->lock();
        const window_state::State& state = store->state();
        return std::pair{state.windows.at("main").fullscreen_restore, state.fullscreen.active.has_value()};
    };

    harness.on_main([&] { ASSERT_TRUE(window_state::restore(harness.app(), main)); });
    ASSERT_TRUE(harness.wait_until([&] {
        auto lock = store->lock();
        return store->state().fullscreen.waiting.size() == 1;
    }));
    // One tick: the queue asks the window system for full screen and waits for its word.
    sleeper->advance(250ms);
    harness.on_main([&] { EXPECT_TRUE(window_state::fullscreen::pump(harness.app())); });
    EXPECT_EQ(request(), std::pair(window_state::FullscreenRestore::Pending, true));

    EXPECT_TRUE(harness.wait_until([&] {
        return request() == std::pair(window_state::FullscreenRestore::Idle, false);
    }));
    EXPECT_TRUE(main.is_fullscreen().value_or(false));
}

}  // namespace
}  // namespace shell::gtk::testing
