// Restoring real windows of the headless shell: the monitor chosen, the geometry fitted
// into its work area, and the follow-up that maximizes or queues full screen later.

#include <gtest/gtest.h>

#include "window_state/placement_fixture.hpp"

namespace window_state {
namespace {

using namespace std::chrono_literals;
using shell::PhysicalPosition;
using shell::PhysicalSize;

// Adds nothing to the fixture; it only gives these tests a suite name of their own.
class RestoreWindow : public PlacementFixture {};

// The restore still succeeds: a foreign label is no error, but it is neither tracked nor stored,
// and no file appears.
TEST_F(RestoreWindow, a_window_that_is_neither_main_nor_secondary_is_left_alone) {
    start();
    open("notch");
    ASSERT_TRUE(restore_now("notch"));
    EXPECT_TRUE(state().windows.empty());
    EXPECT_TRUE(state().placements.empty());
    EXPECT_FALSE(std::filesystem::exists(file()));
}

// What is stored is the size before fitting, so the clamp to this monitor does not overwrite the
// size the window had.
TEST_F(RestoreWindow, without_a_saved_placement_the_capture_is_stored_unclamped_and_the_window_fitted) {
    start();
    // 6000 x 4000 pixels at scale 2 are 3000 x 2000 points, far more than the work area holds.
    m_harness->on_main([&] { ASSERT_TRUE(window("main").set_size({6000, 4000})); });
    ASSERT_TRUE(restore_now("main"));
    const State after = state();
    ASSERT_TRUE(after.placements.at("main").bounds);
    EXPECT_EQ(after.placements.at("main").bounds->width, 3000);
    // The first window tracked by a fresh store gets generation 1.
    EXPECT_EQ(after.windows.at("main").generation, 1u);
    EXPECT_TRUE(after.windows.at("main").restored_at);
    EXPECT_NE(test_support::read_file(file()).find(R"("width":3000.0,"height":2000.0)"), std::string::npos);
    // 1440 x 875 points: the work area below the menu bar, at scale 2.
    EXPECT_EQ(snapshot("main").outer_position, (PhysicalPosition{0, 50}));
    EXPECT_EQ(snapshot("main").inner_size, (PhysicalSize{2880, 1750}));
}

// Saved bounds are in points relative to their monitor; the expected position and size are in
// pixels of the whole desktop.
struct MonitorCase {
    const char* name;
    std::vector<shell::Monitor> extra_monitors;
    Placement saved;
    PhysicalPosition position;
    PhysicalSize size;
};

// At scale 2, a saved 100, 50 with 800 x 600 points lands at 200, 100 with 1600 x 1200 pixels. On
// the side monitor, at scale 1, the same bounds give 2880 + 100 = 2980, 50 and 800 x 600.
TEST_F(RestoreWindow, a_saved_window_comes_back_on_its_monitor_fitted_into_the_work_area) {
    // Begins where the 2880 pixels of the headless monitor end, and its work area is the whole
    // monitor.
    const shell::Monitor side{"Side", {2880, 0}, {1920, 1080}, 1.0, {{2880, 0}, {1920, 1080}}};
    const MonitorCase cases[] = {
        // 5000 points on a work area 1440 points wide at scale 2: as wide as the work
        // area and on its left edge.
        {"too_wide_for_the_work_area", {}, placed({100, 100, 5000, 800, 0, 0}), {0, 200}, {2880, 1600}},
        {"too_small", {}, placed({100, 100, 300, 200, 0, 0}), {200, 200}, {1200, 800}},
        {"far_left_of_the_work_area", {}, placed({-3000, 100, 800, 600, 0, 0}), {0, 200}, {1600, 1200}},
        {"on_its_second_monitor", {side}, placed({100, 50, 800, 600, 0, 0}, "Side", 2880), {2980, 50}, {800, 600}},
        // The window leaves a monitor of scale 2 for one of scale 1: its size, and the
        // 600 x 400 points it may not go below, count in the new monitor's pixels.
        {"from_scale_2_onto_a_monitor_of_scale_1_left_of_it",
         {shell::Monitor{"Left", {-1920, 0}, {1920, 1080}, 1.0, {{-1920, 0}, {1920, 1080}}}},
         placed({100, 50, 700, 500, 0, 0}, "Left", -1920), {-1820, 50}, {700, 500}},
        {"its_monitor_is_gone", {}, placed({100, 50, 800, 600, 0, 0}, "Side", 2880), {200, 100}, {1600, 1200}},
        {"no_screen_saved", {side}, placed({100, 50, 800, 600, 0, 0}, std::nullopt), {200, 100}, {1600, 1200}},
    };
    for (const MonitorCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The extra monitors are added before the loop starts, so they are there when the window
        // is opened and restored.
        start({{"workbench-w1", c.saved}}, [&](shell::headless::HeadlessRuntime& runtime) {
            for (const auto& monitor : c.extra_monitors) runtime.add_monitor(monitor);
        });
        open("workbench-w1");
        ASSERT_TRUE(restore_now("workbench-w1"));
        EXPECT_EQ(snapshot("workbench-w1").outer_position, c.position);
        EXPECT_EQ(snapshot("workbench-w1").inner_size, c.size);
        // The saved placement stays as it was: restore stores it unclamped.
        EXPECT_EQ(state().placements.at("workbench-w1").bounds, c.saved.bounds);
        // Ends this shell before start() assigns the next store and builds the next harness.
        m_harness.reset();
    }
}

// The restore and the show share one turn of the main thread, so the check between them sees the
// window before any later turn could maximize it.
TEST_F(RestoreWindow, a_saved_maximized_window_is_maximized_after_it_was_shown_never_inside_restore) {
    start({{"main", placed({100, 100, 800, 600, 0, 0}, "Headless", 0, true)}});
    m_harness->on_main([&] {
        ASSERT_TRUE(restore(app(), window("main")));
        EXPECT_FALSE(window("main").is_maximized().value());
        ASSERT_TRUE(window("main").show());
    });
    // The follow-up runs on its own time, so the test polls instead of checking once.
    EXPECT_TRUE(test_support::eventually([&] { return snapshot("main").maximized; }));
    EXPECT_TRUE(snapshot("main").visible);
}

// A label can be used again by a new window, so the follow-up must recognise the instance it was
// made for and not just the label.
TEST_F(RestoreWindow, the_follow_up_of_a_window_destroyed_before_it_ran_does_nothing) {
    const Placement maximized = placed({100, 100, 800, 600, 0, 0}, "Headless", 0, true);
    start({{"workbench-a", maximized}, {"workbench-b", maximized}});
    open("workbench-a");
    open("workbench-b");
    m_harness->on_main([&] {
        ASSERT_TRUE(restore(app(), window("workbench-a")));
        ASSERT_TRUE(window("workbench-a").destroy());
        // The Destroyed event is handed over within this turn, ahead of the reopening, so the
        // store can drop the old instance first.
        shell::WindowEvent destroyed;
        destroyed.kind = shell::WindowEventKind::Destroyed;
        m_harness->runtime().deliver_window_event("workbench-a", destroyed);
        // Reopened under the same label, but not restored: the old follow-up must not touch it.
        open("workbench-a");
    });
    // Restored after workbench-a, this window serves as the marker: once it is maximized, the
    // older follow-up has had its chance to run.
    ASSERT_TRUE(restore_now("workbench-b"));
    ASSERT_TRUE(test_support::eventually([&] { return snapshot("workbench-b").maximized; }));
    EXPECT_FALSE(snapshot("workbench-a").maximized);
    // Opening a window does not track it; a restore does, and the reopened window had none.
    EXPECT_FALSE(state().windows.contains("workbench-a"));
}

// Full screen is not entered by the restore itself. The window is marked Pending straight away and
// a worker takes it from there.
TEST_F(RestoreWindow, a_saved_full_screen_window_is_pending_at_once_and_queued_by_the_follow_up) {
    start({{"main", placed({100, 100, 800, 600, 0, 0}, "Headless", 0, false, true)}});
    ASSERT_TRUE(restore_now("main", Shown::Yes));
    EXPECT_EQ(state().windows.at("main").fullscreen_restore, FullscreenRestore::Pending);
    EXPECT_FALSE(snapshot("main").fullscreen);
    EXPECT_TRUE(state_becomes([](const State& s) {
        // The worker may already have moved the window from waiting to active, so the two are
        // added up and either place counts.
        return s.fullscreen.worker_running && s.fullscreen.waiting.size() + s.fullscreen.active.has_value() == 1;
    }));
}

// Each failing operation must surface its own error text, yet the window is tracked with
// generation 1, so later events still find it.
TEST_F(RestoreWindow, fails_with_the_shell_error_when_monitors_or_the_window_fail_and_records_it_all_the_same) {
    for (const char* operation : {"monitors", "window.position", "window.size"}) {
        SCOPED_TRACE(operation);
        // The failure is injected before the loop starts, so the restore is certain to meet it.
        start({{"main", placed({100, 100, 800, 600, 0, 0})}},
              [&](shell::headless::HeadlessRuntime& runtime) { runtime.fail(operation); });
        auto restored = restore_now("main");
        ASSERT_FALSE(restored);
        EXPECT_EQ(restored.error(), std::string("injected failure: ") + operation);
        EXPECT_EQ(state().windows.at("main").generation, 1u);
        m_harness.reset();
    }
}

}  // namespace
}  // namespace window_state
