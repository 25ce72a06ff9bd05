/*
 * Checks what happens between a window event and the write of its placement. An event on a tracked
 * window schedules a debounce thread, which sleeps on the manual clock and saves once the window
 * has been still long enough; closing a window or a final save stores without that wait. The tests
 * move time by hand and wait for the thread to be asleep before doing so. Other tests call
 * capture, sample and display_id directly on the main thread.
 */
#include "window_state/tracking.hpp"

#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/displays.hpp"
#include "shell/harness.hpp"
#include "support/temp_dir.hpp"

namespace window_state {
namespace {

using namespace std::chrono_literals;

// The placement of the minimal context's "main" window (960 x 700 points, centred on the
// headless monitor of 2880 x 1800 pixels at scale 2) and the headless display's identity.
constexpr std::string_view main_placement =
    R"("main":{"bounds":{"x":240.0,"y":100.0,"width":960.0,"height":700.0,"frame_width":0.0,"frame_height":0.0},)"
    R"("screen":{"id":"4b454c4f000102030405060708090a0b","name":"Headless","x":0,"y":0},"maximized":false,"fullscreen":false})";

// Runs the store and the headless shell together, wired through on_event, with time standing still
// until a test advances it.
class Tracking : public ::testing::Test {
protected:
    Tracking() {
        // The store starts empty and on the manual clock, so no debounce depends on real time.
        m_store = std::make_shared<WindowStates>(file(), State{}, Timing{m_clock, m_sleeper});
        shell::Builder builder;
        builder.manage(m_store);
        builder.on_window_event([](shell::App app, const shell::Window& window, const shell::WindowEvent& event) {
            on_event(app, window, event);
        });
        m_harness.emplace(std::move(builder));
    }

    std::filesystem::path file() const { return m_temp.path() / "window-state.json"; }
    std::string read_file() const {
        std::ifstream in(file());
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Waits (at most 10 s of real time) until the file holds `text`.
    bool file_becomes(const std::string& text) const {
        // At most 1000 looks, 10 ms apart. The file is written by another thread, and the manual
        // clock says nothing about when that thread gets to run.
        for (int i = 0; i < 1000; ++i) {
            if (read_file() == text) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    // Tracks `label` as a restore does: a new generation, restored (or not) now.
    void track(const std::string& label, std::optional<Instant> restored_at = std::nullopt) {
        // The lock is needed because debounce threads and the main loop use the same state.
        auto lock = m_store->lock();
        State& state = m_store->state();
        // Assigning replaces an earlier instance under the same label, and the counter goes up
        // each time, so tracking "main" twice gives generations 1 and 2. That number is how old
        // threads can tell they are outdated.
        state.windows[label] = TrackedWindow{m_store->now(), restored_at, ++state.next_generation, false,
                                             FullscreenRestore::Idle};
    }
    // Returns a copy made under the lock, so the caller can inspect it afterwards. The label must
    // be tracked.
    TrackedWindow tracked(const std::string& label) {
        auto lock = m_store->lock();
        return m_store->state().windows.at(label);
    }
    shell::Window window(const std::string& label) const { return *m_harness->app().get_window(label); }
    // Sets the real size first and then fires the event by hand, so a capture made in response
    // reads the new size. Sizes are in pixels.
    void resize(const std::string& label, shell::PhysicalSize size) {
        m_harness->on_main([&] { ASSERT_TRUE(window(label).set_size(size)); });
        shell::WindowEvent event;
        event.kind = shell::WindowEventKind::Resized;
        event.size = size;
        m_harness->fire_window_event(label, event);
    }
    // Runs the sample on the main thread, where windows are asked for their geometry. True means
    // that nothing was settled and the caller should try again later.
    bool sample_now(const std::string& label, SampleMode mode) {
        bool retry = false;
        m_harness->on_main([&] { retry = sample(m_harness->app(), window(label), mode); });
        return retry;
    }

    // The order matters: the sleeper is built from the clock, and the harness comes last so that
    // it is destroyed first, while the store and the folder still exist.
    test_support::TempDir m_temp;
    std::shared_ptr<base::ManualClock> m_clock = std::make_shared<base::ManualClock>();
    std::shared_ptr<base::ManualSleeper> m_sleeper = std::make_shared<base::ManualSleeper>(m_clock);
    std::shared_ptr<WindowStates> m_store;
    std::optional<shell::headless::Harness> m_harness;
};

// The resizes come at 0 and 100 ms. The tick at 250 ms finds the window still for 150 ms only and
// sleeps again; the one at 500 ms finds 400 ms and saves. The file then holds the second size,
// 1920 x 1400 pixels, as 960 x 700 points.
TEST_F(Tracking, a_window_resized_continuously_is_written_once_after_it_has_been_still_for_250_ms) {
    track("main");
    const Instant start = m_store->now();
    resize("main", {1000, 700});
    // Waits until the debounce thread is really asleep with this deadline. Advancing the clock
    // earlier could let the thread compute a later deadline and upset the timeline.
    ASSERT_TRUE(m_sleeper->wait_for_sleep_until(start + 250ms));
    m_clock->advance(100ms);
    resize("main", {1920, 1400});
    m_sleeper->advance_to(start + 250ms);
    // Still for only 150 ms at the first tick: the thread looks again 250 ms later.
    ASSERT_TRUE(m_sleeper->wait_for_sleep_until(start + 500ms));
    EXPECT_FALSE(std::filesystem::exists(file()));
    m_sleeper->advance_to(start + 500ms);
    EXPECT_TRUE(file_becomes("{" + std::string(main_placement) + "}")) << read_file();
    // Cleared after the save, so that the next event can schedule a new thread.
    EXPECT_FALSE(tracked("main").save_scheduled);
}

// Nothing calls track() here, so the store does not know the window and even a forced sample
// neither writes nor asks for a retry.
TEST_F(Tracking, events_of_untracked_windows_and_foreign_labels_change_nothing) {
    resize("main", {1000, 700});
    m_harness->on_main([] {});
    EXPECT_FALSE(sample_now("main", SampleMode::Forced));
    EXPECT_FALSE(std::filesystem::exists(file()));
}

// The clock is never advanced, so the text can only come from the close itself and not from a
// debounce.
TEST_F(Tracking, close_requested_stores_a_workbench_window_at_once) {
    shell::WindowConfig config;
    config.label = "workbench-w1";
    config.url = "/";
    config.x = 10;
    config.y = 20;
    m_harness->on_main([&] { ASSERT_TRUE(m_harness->app().create_window(config)); });
    track("workbench-w1");
    shell::WindowEvent close;
    close.kind = shell::WindowEventKind::CloseRequested;
    // The shell goes on to destroy the window after this event, which is why the checks below find
    // it untracked.
    m_harness->fire_window_event("workbench-w1", close);
    const std::string text = read_file();
    EXPECT_NE(text.find(R"("workbench-w1":{"bounds":{"x":10.0,"y":20.0,"width":800.0,"height":600.0,)"), std::string::npos)
        << text;
    // The destroyed instance is no longer tracked; its placement stays.
    m_harness->on_main([] {});
    // The placement has to outlive the instance, or the next window with this label would have
    // nothing to restore.
    auto lock = m_store->lock();
    EXPECT_FALSE(m_store->state().windows.contains("workbench-w1"));
    EXPECT_TRUE(m_store->state().placements.contains("workbench-w1"));
}

// After a final save, events no longer schedule anything, so no late thread can write during
// shutdown. An explicit save_all is still obeyed.
TEST_F(Tracking, after_a_final_save_all_events_write_nothing_but_a_second_save_all_still_captures) {
    track("main");
    save_all(m_harness->app(), SaveMode::Final);
    EXPECT_EQ(read_file(), "{" + std::string(main_placement) + "}");

    // 2000 x 1600 pixels are 1000 x 800 points, the size that must stay out of the file until the
    // second save_all below.
    resize("main", {2000, 1600});
    EXPECT_FALSE(tracked("main").save_scheduled);
    EXPECT_EQ(read_file(), "{" + std::string(main_placement) + "}");

    save_all(m_harness->app(), SaveMode::Final);
    EXPECT_NE(read_file().find(R"("width":1000.0,"height":800.0)"), std::string::npos) << read_file();
}

// Just after a restore the window may not have reached its saved state yet. Storing the capture at
// once would overwrite the saved maximized flag with false, so for 5 s the sample asks for a retry
// instead.
TEST_F(Tracking, a_capture_that_disagrees_with_a_restored_maximized_state_waits_5_s) {
    {
        auto lock = m_store->lock();
        m_store->state().placements["main"] = Placement{std::nullopt, std::nullopt, true, false};
    }
    track("main", m_store->now());
    EXPECT_TRUE(sample_now("main", SampleMode::Regular));
    // Even a forced sample has to wait while the restore is settling.
    EXPECT_TRUE(sample_now("main", SampleMode::Forced));
    m_clock->advance(4999ms);
    EXPECT_TRUE(sample_now("main", SampleMode::Regular));
    EXPECT_FALSE(std::filesystem::exists(file()));
    // Completes exactly 5000 ms, which already counts as over. The window's actual state is now
    // accepted and written.
    m_clock->advance(1ms);
    EXPECT_FALSE(sample_now("main", SampleMode::Regular));
    EXPECT_EQ(read_file(), "{" + std::string(main_placement) + "}");
    // Cleared, so later samples no longer wait on this restore.
    EXPECT_FALSE(tracked("main").restored_at.has_value());
}

// The bounds of a maximized window are those of the screen, and storing them would lose the size
// to return to. The flag and the screen are taken from the window, the bounds from the previous
// placement.
TEST_F(Tracking, a_maximized_or_minimized_window_keeps_its_last_normal_bounds) {
    const Placement previous{Bounds{1, 2, 300, 400, 0, 0}, std::nullopt, false, false};
    // The window system completes the maximizing on a later turn of the main loop.
    m_harness->on_main([&] { ASSERT_TRUE(window("main").maximize()); });
    // A separate turn, so the maximizing has taken effect before the capture looks.
    m_harness->on_main([&] {
        const shell::Window main = window("main");
        auto maximized = capture(m_harness->app(), main, previous);
        ASSERT_TRUE(maximized);
        EXPECT_EQ(maximized->bounds, previous.bounds);
        EXPECT_TRUE(maximized->maximized);
        ASSERT_TRUE(maximized->screen);
        EXPECT_EQ(maximized->screen->name, "Headless");

        ASSERT_TRUE(main.minimize());
        auto minimized = capture(m_harness->app(), main, previous);
        ASSERT_TRUE(minimized);
        // Minimized, the window contributes nothing: the previous placement comes back whole,
        // without the screen and with maximized false.
        EXPECT_EQ(*minimized, previous);
    });
}

// A window in full screen can report itself as maximized, so its answer cannot be used and the
// previous flag is kept.
TEST_F(Tracking, in_full_screen_the_maximized_flag_stays_the_previous_one_and_the_window_is_not_asked) {
    const Placement previous{Bounds{1, 2, 300, 400, 0, 0}, std::nullopt, false, false};
    // Maximized first, then full screen: the window system still calls it maximized.
    m_harness->on_main([&] { ASSERT_TRUE(window("main").maximize()); });
    m_harness->on_main([&] { ASSERT_TRUE(window("main").set_fullscreen(true)); });
    m_harness->on_main([&] {
        ASSERT_TRUE(window("main").is_maximized().value());
        ASSERT_TRUE(window("main").is_fullscreen().value());
    });
    // From here on asking the window is an error, so a capture that succeeds proves the question
    // was not put. The failure is set only now because the checks above needed the real answer.
    m_harness->runtime().fail("window.is_maximized");
    m_harness->on_main([&] {
        auto captured = capture(m_harness->app(), window("main"), previous);
        ASSERT_TRUE(captured) << captured.error();
        EXPECT_TRUE(captured->fullscreen);
        EXPECT_FALSE(captured->maximized);
        EXPECT_EQ(captured->bounds, previous.bounds);
    });
    // Out of full screen the question is asked again, and its failure fails the capture.
    m_harness->on_main([&] { ASSERT_TRUE(window("main").set_fullscreen(false)); });
    m_harness->on_main([&] {
        auto captured = capture(m_harness->app(), window("main"), previous);
        ASSERT_FALSE(captured);
        EXPECT_EQ(captured.error(), "injected failure: window.is_maximized");
    });
}

// The thread belongs to generation 1. Tracking the label again makes it 2, so on waking the thread
// finds that its instance is gone and ends.
TEST_F(Tracking, a_debounce_thread_of_a_replaced_instance_ends_without_saving) {
    track("main");
    const Instant start = m_store->now();
    resize("main", {1000, 700});
    ASSERT_TRUE(m_sleeper->wait_for_sleep_until(start + 250ms));
    track("main");  // reopened under the same label
    // Well past several ticks of 250 ms, so the outdated thread had time to save if it were going
    // to.
    m_sleeper->advance_to(start + 1s);
    m_harness->on_main([] {});
    EXPECT_FALSE(std::filesystem::exists(file()));
    EXPECT_EQ(tracked("main").generation, 2u);
}

// Closing saves at once but leaves the debounce thread asleep. It wakes after the label has been
// reopened and must neither save the new window nor touch its save_scheduled flag.
TEST_F(Tracking, the_debounce_of_a_closed_window_that_fires_later_saves_nothing) {
    shell::WindowConfig config;
    config.label = "workbench-w1";
    config.url = "/";
    m_harness->on_main([&] { ASSERT_TRUE(m_harness->app().create_window(config)); });
    track("workbench-w1");
    const Instant start = m_store->now();
    resize("workbench-w1", {1000, 800});
    ASSERT_TRUE(m_sleeper->wait_for_sleep_until(start + 250ms));
    shell::WindowEvent close;
    close.kind = shell::WindowEventKind::CloseRequested;
    m_harness->fire_window_event("workbench-w1", close);
    // Read before the reopening. The new window is 700 points wide, so a save by the old thread
    // would change this text.
    const std::string at_close = read_file();
    // Reopened under the same label at another size, and tracked anew.
    config.width = 700;
    m_harness->on_main([&] { ASSERT_TRUE(m_harness->app().create_window(config)); });
    track("workbench-w1");
    m_sleeper->advance_to(start + 1s);
    m_harness->on_main([] {});
    EXPECT_EQ(read_file(), at_close);
    EXPECT_FALSE(tracked("workbench-w1").save_scheduled);
}

// The call comes from the test's own thread, not through on_main. It answers with nothing instead
// of failing.
TEST(DisplayId, is_nothing_off_the_main_thread) {
    shell::headless::Harness harness{shell::Builder()};
    EXPECT_EQ(display_id(harness.app(), shell::Monitor{"Headless", {0, 0}, {1920, 1080}, 1.0, {}}), std::nullopt);
}

// The first display close enough wins, not the closest: for a monitor at 1440, 0 the second
// display, half a point off, is chosen over the third, which matches exactly but has no identity.
TEST(DisplayId, names_the_first_display_within_1_point_of_the_monitor_in_lowercase_hex) {
    auto displays = std::make_shared<platform::HeadlessDisplays>();
    std::array<std::uint8_t, 16> uuid{};
    // Fills the bytes with a0 to af, so the expected text has letters in it and an uppercase
    // result would fail.
    for (std::size_t i = 0; i < uuid.size(); ++i) uuid[i] = static_cast<std::uint8_t>(0xa0 + i);
    displays->set(std::vector<platform::DisplayInfo>{{0, 0, std::nullopt}, {1440.5, -0.5, uuid}, {1440, 0, std::nullopt}});
    // Set for the whole process and not for one harness, so it has to be undone at the end.
    platform::set_displays(displays);
    shell::headless::Harness harness{shell::Builder()};
    const struct {
        shell::Monitor monitor;
        std::optional<std::string> id;
    } cases[] = {
        // 2880 physical pixels at scale 2 lie at 1440 points: the second display, half a point away.
        {shell::Monitor{"Right", {2880, 0}, {100, 100}, 2.0, {}}, "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf"},
        // The first display matches but has no identity.
        {shell::Monitor{"Left", {0, 0}, {100, 100}, 1.0, {}}, std::nullopt},
        // More than 1 point from every display.
        {shell::Monitor{"Far", {1442, 0}, {100, 100}, 1.0, {}}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.monitor.name);
        std::optional<std::string> id;
        harness.on_main([&] { id = display_id(harness.app(), c.monitor); });
        EXPECT_EQ(id, c.id);
    }
    // Now there is no display list at all, which must give no identity, even for the monitor that
    // had one above.
    displays->set(std::nullopt);
    // Starts with a value so that the check proves the call replaced it with nothing.
    std::optional<std::string> id = "unset";
    harness.on_main([&] { id = display_id(harness.app(), cases[0].monitor); });
    EXPECT_EQ(id, std::nullopt);
    // Withdraws this test's displays, so that later tests in the same process do not see them.
    platform::set_displays(nullptr);
}

}  // namespace
}  // namespace window_state
