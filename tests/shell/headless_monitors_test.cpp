// The headless backend's monitors and the transitions it completes later, as a window
// system animates them.

#include <gtest/gtest.h>

#include <mutex>

#include "base/clock.hpp"
#include "shell/harness.hpp"
#include "support/process_fixtures.hpp"

namespace shell::headless {
namespace {

using namespace std::chrono_literals;

// The events a window receives and its entries into full screen, in order.
class Recorded {
public:
    // Takes the lock because entries arrive from window event handlers and observers while the
    // test thread may be reading.
    void add(std::string entry) {
        std::lock_guard lock(m_mutex);
        m_entries.push_back(std::move(entry));
    }
    // Returns a copy made under the lock, so the caller can compare it at leisure while further
    // entries arrive.
    std::vector<std::string> entries() const {
        std::lock_guard lock(m_mutex);
        return m_entries;
    }

private:
    // Mutable so that the const reader can lock it.
    mutable std::mutex m_mutex;
    std::vector<std::string> m_entries;
};

// Kinds other than moves and resizes become "other" instead of being dropped, so an unexpected
// event still breaks the tests that compare the whole list.
std::string describe(const WindowEvent& event) {
    switch (event.kind) {
    case WindowEventKind::Moved:
        return "moved " + std::to_string(event.position.x) + "," + std::to_string(event.position.y);
    case WindowEventKind::Resized:
        return "resized " + std::to_string(event.size.width) + "x" + std::to_string(event.size.height);
    default:
        return "other";
    }
}

class HeadlessMonitors : public ::testing::Test {
protected:
    HeadlessMonitors() {
        Builder builder;
        // Each entry starts with the label of its window, as in "main moved 0,50". The shared
        // pointer is copied into the lambda, so the log lives as long as the handler.
        builder.on_window_event([recorded = m_recorded](App, const Window& window, const WindowEvent& event) {
            recorded->add(window.label() + " " + describe(event));
        });
        m_harness.emplace(std::move(builder));
    }

    App app() const { return m_harness->app(); }
    // Looks the window up anew on each call and dereferences the result unchecked, so it may be
    // used only while the main window exists.
    Window main() const { return *app().get_window("main"); }
    HeadlessRuntime& runtime() const { return m_harness->runtime(); }
    // Writes to the same log as the window events, so a test can check that the notification comes
    // after them. A helper that returns a value cannot use ASSERT_TRUE, which returns nothing; a
    // failure is noted and 0 is handed back.
    ObserverId observe_main() {
        auto id = app().observe_fullscreen_entered(main(), [this] { m_recorded->add("main entered full screen"); });
        EXPECT_TRUE(id);
        return id.value_or(0);
    }
    std::vector<std::string> recorded() const {
        // An empty turn on the main thread acts as a barrier: work queued there earlier has run
        // before the log is read.
        m_harness->on_main([] {});
        return m_recorded->entries();
    }

    std::shared_ptr<Recorded> m_recorded = std::make_shared<Recorded>();
    std::optional<Harness> m_harness;
};

TEST_F(HeadlessMonitors, start_with_one_retina_monitor_below_a_25_point_menu_bar) {
    auto monitors = app().available_monitors();
    ASSERT_TRUE(monitors);
    ASSERT_EQ(monitors->size(), 1u);
    const Monitor& monitor = monitors->front();
    EXPECT_EQ(monitor.name, "Headless");
    EXPECT_EQ(monitor.position, (PhysicalPosition{0, 0}));
    EXPECT_EQ(monitor.size, (PhysicalSize{2880, 1800}));
    EXPECT_EQ(monitor.scale_factor, 2.0);
    // The menu bar of 25 points is 50 pixels at scale 2, which leaves 1800 - 50 = 1750 pixels of
    // height.
    EXPECT_EQ(monitor.work_area, (PhysicalRect{{0, 50}, {2880, 1750}}));
    auto primary = app().primary_monitor();
    ASSERT_TRUE(primary && *primary);
    EXPECT_EQ((*primary)->name, "Headless");
}

TEST_F(HeadlessMonitors, a_window_sits_on_the_monitor_of_its_top_left_corner_and_takes_its_scale) {
    // The new monitor begins where the first one ends: Headless covers the columns 0 to 2879, Side
    // starts at 2880.
    runtime().add_monitor(Monitor{"Side", {2880, 0}, {1920, 1080}, 1.0, {{2880, 0}, {1920, 1080}}});
    ASSERT_TRUE(main().set_position({2880, 10}));
    EXPECT_EQ(main().current_monitor().value()->name, "Side");
    EXPECT_EQ(main().scale_factor().value(), 1.0);
    // One pixel to the left puts the corner in the last column of Headless. The window counts as
    // being there although nearly all of its width lies over Side.
    ASSERT_TRUE(main().set_position({2879, 10}));
    EXPECT_EQ(main().current_monitor().value()->name, "Headless");
    EXPECT_EQ(main().scale_factor().value(), 2.0);
}

TEST_F(HeadlessMonitors, logical_places_and_sizes_take_the_scale_of_the_monitor_the_window_goes_to) {
    runtime().add_monitor(Monitor{"Side", {2880, 0}, {1920, 1080}, 1.0, {{2880, 0}, {1920, 1080}}});
    // From the monitor of scale 2 to the one of scale 1, whose logical area begins at 2880.
    ASSERT_TRUE(main().set_logical_position({2900.4, 20.5}));
    ASSERT_TRUE(main().set_logical_size({700, 500}));
    // At scale 1 the numbers are only rounded: 2900.4 becomes 2900 and 20.5 goes up to 21.
    EXPECT_EQ(main().outer_position().value(), (PhysicalPosition{2900, 21}));
    EXPECT_EQ(main().inner_size().value(), (PhysicalSize{700, 500}));
    // And back; the window's minimum of 600 x 400 points holds on either monitor.
    ASSERT_TRUE(main().set_logical_position({100, 30}));
    ASSERT_TRUE(main().set_logical_size({300, 200}));
    EXPECT_EQ(main().outer_position().value(), (PhysicalPosition{200, 60}));
    // The 300 x 200 points asked for are first raised to the minimum of 600 x 400 and then doubled
    // by the scale.
    EXPECT_EQ(main().inner_size().value(), (PhysicalSize{1200, 800}));
    // A point on no monitor takes the first one's scale.
    ASSERT_TRUE(main().set_logical_position({2000, 10}));
    // In points Headless ends at 2880 / 2 = 1440 and Side begins at 2880, so 2000 falls between
    // them. Scale 2 gives 4000, a pixel column that does lie on Side, but the scale was chosen
    // from the logical point.
    EXPECT_EQ(main().outer_position().value(), (PhysicalPosition{4000, 20}));
}

TEST_F(HeadlessMonitors, moving_a_monitor_takes_its_windows_along_and_removing_it_moves_them_to_the_primary) {
    runtime().add_monitor(Monitor{"Side", {2880, 0}, {1920, 1080}, 1.0, {{2880, 0}, {1920, 1080}}});
    ASSERT_TRUE(main().set_position({2900, 20}));
    runtime().move_monitor("Side", {-1920, 100});
    // The window keeps its offset of 20,20 from the monitor's corner: -1920 + 20 = -1900 and 100 +
    // 20 = 120.
    EXPECT_EQ(main().outer_position().value(), (PhysicalPosition{-1900, 120}));
    EXPECT_EQ(app().available_monitors().value().back().work_area.position, (PhysicalPosition{-1920, 100}));
    runtime().remove_monitor("Side");
    // The window lands in the corner of the primary's work area, below the menu bar, and not at
    // 0,0.
    EXPECT_EQ(main().outer_position().value(), (PhysicalPosition{0, 50}));
    EXPECT_EQ(app().available_monitors().value().size(), 1u);
    // The list has no entry for the set_position above; only the moves caused by the monitor
    // changes are reported.
    EXPECT_EQ(recorded(), (std::vector<std::string>{"main moved -1900,120", "main moved 0,50"}));
}

TEST_F(HeadlessMonitors, maximizing_completes_on_a_later_turn_with_the_work_area_and_unmaximizing_restores_the_frame) {
    const PhysicalPosition normal = main().outer_position().value();
    // Both calls run within a single turn of the main thread, so the completion, which needs a
    // later turn, cannot come between them.
    m_harness->on_main([&] {
        ASSERT_TRUE(main().maximize());
        EXPECT_FALSE(main().is_maximized().value());
    });
    // This query is itself carried to the main thread and so takes its place behind the completion
    // that maximize left there.
    EXPECT_TRUE(main().is_maximized().value());
    EXPECT_EQ(main().outer_position().value(), (PhysicalPosition{0, 50}));
    EXPECT_EQ(main().inner_size().value(), (PhysicalSize{2880, 1750}));
    ASSERT_TRUE(main().unmaximize());
    m_harness->on_main([] {});
    EXPECT_FALSE(main().is_maximized().value());
    EXPECT_EQ(main().outer_position().value(), normal);
    EXPECT_EQ(main().inner_size().value(), (PhysicalSize{1920, 1400}));
    // Each transition reports its move before its resize. The restored 480,200 is the centred
    // place of the start: (2880 - 1920) / 2 and (1800 - 1400) / 2.
    EXPECT_EQ(recorded(), (std::vector<std::string>{"main moved 0,50", "main resized 2880x1750", "main moved 480,200",
                                                    "main resized 1920x1400"}));
}

TEST_F(HeadlessMonitors, entering_full_screen_covers_the_monitor_and_notifies_the_observers_until_removed) {
    const ObserverId observer = observe_main();
    ASSERT_TRUE(main().set_fullscreen(true));
    m_harness->on_main([] {});
    EXPECT_TRUE(main().is_fullscreen().value());
    // Full screen takes all 1800 rows, including the 50 of the menu bar that a maximized window
    // leaves free.
    EXPECT_EQ(main().inner_size().value(), (PhysicalSize{2880, 1800}));
    EXPECT_EQ(recorded(), (std::vector<std::string>{"main moved 0,0", "main resized 2880x1800",
                                                    "main entered full screen"}));
    ASSERT_TRUE(main().set_fullscreen(false));
    m_harness->on_main([&] { app().remove_fullscreen_observer(observer); });
    ASSERT_TRUE(main().set_fullscreen(true));
    // The last entry is now the resize. Had the observer survived its removal, its line would
    // follow, as it does in the first round.
    EXPECT_EQ(recorded().back(), "main resized 2880x1800");
}

TEST_F(HeadlessMonitors, observing_a_window_that_is_gone_fails) {
    // A handle is just a label and a weak reference to the runtime, so one can be made for a
    // window that does not exist.
    const Window gone("gone", runtime().weak_from_this());
    auto id = app().observe_fullscreen_entered(gone, [] {});
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error(), "window not found");
}

TEST_F(HeadlessMonitors, a_transition_told_never_to_complete_leaves_the_window_as_it_was) {
    observe_main();
    runtime().set_transitions(HeadlessRuntime::Transitions::Never);
    // The requests themselves still succeed; what never arrives is their completion.
    ASSERT_TRUE(main().set_fullscreen(true));
    ASSERT_TRUE(main().maximize());
    EXPECT_FALSE(main().is_fullscreen().value());
    EXPECT_FALSE(main().is_maximized().value());
    // Covers the observer too, since it writes to the same log.
    EXPECT_TRUE(recorded().empty());
}

TEST_F(HeadlessMonitors, a_delayed_transition_completes_once_its_delay_has_passed_on_the_injected_clock) {
    auto clock = std::make_shared<base::ManualClock>();
    auto sleeper = std::make_shared<base::ManualSleeper>(clock);
    runtime().set_transition_delay(500ms, clock, sleeper);
    // Manual time stands still until it is advanced, so the deadline of the transition is exactly
    // this moment plus 500 ms.
    const auto start = clock->steady_now();
    ASSERT_TRUE(main().maximize());
    // Time may move only once the transition is asleep. If it advanced earlier, the deadline would
    // be counted from the later time and the steps below would miss it.
    ASSERT_TRUE(sleeper->wait_for_sleep_until(start + 500ms));
    sleeper->advance(499ms);
    // Gives a completion that came too early the turn it needs to show itself.
    m_harness->on_main([] {});
    EXPECT_FALSE(main().is_maximized().value());
    sleeper->advance(1ms);
    // The sleeper wakes in its own time after the last millisecond, so the result is polled for.
    EXPECT_TRUE(test_support::eventually([&] { return main().is_maximized().value(); }));
}

}  // namespace
}  // namespace shell::headless
