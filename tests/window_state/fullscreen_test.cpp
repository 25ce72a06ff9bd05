// The full-screen restore queue on the headless shell. Most tests drive the queue's
// ticks by hand (a worker is marked as running, so none is started) to see each step;
// one lets the real worker tick on the manual clock.

#include "window_state/fullscreen.hpp"

#include <gtest/gtest.h>

#include "window_state/placement_fixture.hpp"

namespace window_state {
namespace {

using namespace std::chrono_literals;

const Placement saved_fullscreen = placed({100, 100, 800, 600, 0, 0}, "Headless", 0, false, true);

class FullscreenQueue : public PlacementFixture {
protected:
    enum class Worker { ByHand, Real };

    // Starts with `labels` saved in full screen, opens them (shown or not) and restores
    // them one by one, each once the follow-up of the one before has queued it, so that
    // they wait in this order.
    void start_pending(const std::vector<std::pair<std::string, Shown>>& windows, Worker worker = Worker::ByHand,
                       shell::headless::Harness::Prepare prepare = {}) {
        std::map<std::string, Placement> saved;
        for (const auto& [label, shown] : windows) saved[label] = saved_fullscreen;
        start(saved, std::move(prepare));
        if (worker == Worker::ByHand) {
            auto lock = m_store->lock();
            m_store->state().fullscreen.worker_running = true;
        }
        std::size_t queued = 0;
        for (const auto& [label, shown] : windows) {
            open(label, shown);
            ASSERT_TRUE(restore_now(label));
            ++queued;
            ASSERT_TRUE(state_becomes([&](const State& s) { return s.fullscreen.waiting.size() == queued; }));
        }
    }

    // One tick: 250 ms pass, the queue takes a step, and what it asked of the window
    // system completes.
    bool tick() {
        m_sleeper->advance(250ms);
        return pump_now();
    }
    bool pump_now() {
        bool more = false;
        m_harness->on_main([&] { more = fullscreen::pump(app()); });
        m_harness->on_main([] {});
        return more;
    }

    std::vector<std::string> in_fullscreen(const std::vector<std::string>& labels) const {
        std::vector<std::string> found;
        for (const auto& label : labels) {
            if (snapshot(label).fullscreen) found.push_back(label);
        }
        return found;
    }

    static std::string retained_line(const std::string& label, const std::string& reason) {
        return "[window-state] fullscreen restore " + label + ": " + reason + "; retaining saved fullscreen\n";
    }
};

TEST_F(FullscreenQueue, three_windows_switch_one_after_another_each_after_a_confirmation_and_a_gap) {
    const std::vector<std::string> labels = {"workbench-a", "workbench-b", "workbench-c"};
    start_pending({{labels[0], Shown::Yes}, {labels[1], Shown::Yes}, {labels[2], Shown::Yes}});

    EXPECT_TRUE(tick());
    EXPECT_EQ(in_fullscreen(labels), (std::vector<std::string>{"workbench-a"}));
    // Confirmed at once, but the next starts only 250 ms later.
    EXPECT_TRUE(pump_now());
    EXPECT_EQ(in_fullscreen(labels), (std::vector<std::string>{"workbench-a"}));
    EXPECT_FALSE(state().fullscreen.active);

    EXPECT_TRUE(tick());
    EXPECT_EQ(in_fullscreen(labels), (std::vector<std::string>{"workbench-a", "workbench-b"}));
    EXPECT_TRUE(tick());
    EXPECT_EQ(in_fullscreen(labels), labels);
    EXPECT_FALSE(tick());

    const State after = state();
    EXPECT_FALSE(after.fullscreen.worker_running);
    for (const auto& label : labels) {
        EXPECT_EQ(after.windows.at(label).fullscreen_restore, FullscreenRestore::Idle) << label;
        EXPECT_FALSE(after.windows.at(label).restored_at) << label;
    }
}

TEST_F(FullscreenQueue, a_window_that_never_becomes_visible_keeps_its_saved_full_screen_and_the_next_proceeds) {
    start_pending({{"workbench-a", Shown::No}, {"workbench-b", Shown::Yes}});
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(tick());  // a becomes active
    for (int i = 0; i < 19; ++i) EXPECT_TRUE(tick());
    EXPECT_EQ(state().fullscreen.active->label, "workbench-a");
    EXPECT_TRUE(tick());  // 5 s after a became active
    EXPECT_TRUE(tick());  // b after the gap
    const std::string printed = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(printed, retained_line("workbench-a", "window not ready"));
    EXPECT_EQ(in_fullscreen({"workbench-a", "workbench-b"}), (std::vector<std::string>{"workbench-b"}));

    EXPECT_EQ(state().windows.at("workbench-a").fullscreen_restore, FullscreenRestore::Retained);
    // Every capture of a retained window keeps its saved full-screen flag.
    m_harness->on_main([&] { EXPECT_FALSE(sample(app(), window("workbench-a"), SampleMode::Forced)); });
    EXPECT_TRUE(state().placements.at("workbench-a").fullscreen);
}

TEST_F(FullscreenQueue, a_missing_completion_notification_gives_up_5_s_after_the_request) {
    start_pending({{"workbench-a", Shown::Yes}}, Worker::ByHand, [](shell::headless::HeadlessRuntime& runtime) {
        runtime.set_transitions(shell::headless::HeadlessRuntime::Transitions::Never);
    });
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(tick());
    EXPECT_TRUE(state().fullscreen.active->requested);
    for (int i = 0; i < 19; ++i) EXPECT_TRUE(tick());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(tick());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              retained_line("workbench-a", "no AppKit completion notification"));
    EXPECT_EQ(state().windows.at("workbench-a").fullscreen_restore, FullscreenRestore::Retained);
    EXPECT_FALSE(tick());
}

TEST_F(FullscreenQueue, a_window_closed_while_it_waits_is_dropped_without_a_word) {
    start_pending({{"workbench-a", Shown::No}, {"workbench-b", Shown::Yes}});
    EXPECT_TRUE(tick());
    ::testing::internal::CaptureStderr();
    shell::WindowEvent close;
    close.kind = shell::WindowEventKind::CloseRequested;
    m_harness->fire_window_event("workbench-b", close);
    EXPECT_TRUE(state().fullscreen.waiting.empty());
    m_harness->fire_window_event("workbench-a", close);
    EXPECT_FALSE(state().fullscreen.active);
    EXPECT_FALSE(tick());  // nothing left
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(FullscreenQueue, only_the_request_of_a_reopened_windows_new_generation_is_honoured) {
    start_pending({{"workbench-a", Shown::Yes}, {"workbench-b", Shown::Yes}});
    ASSERT_TRUE(restore_now("workbench-b"));  // reopened: a new generation, queued again
    ASSERT_TRUE(state_becomes([](const State& s) { return s.fullscreen.waiting.size() == 3; }));
    const std::uint64_t newest = state().windows.at("workbench-b").generation;

    EXPECT_TRUE(tick());  // a
    EXPECT_TRUE(tick());  // b's old request, dropped
    EXPECT_FALSE(snapshot("workbench-b").fullscreen);
    EXPECT_TRUE(tick());  // b's new request, after the gap
    EXPECT_TRUE(snapshot("workbench-b").fullscreen);
    EXPECT_EQ(state().windows.at("workbench-b").generation, newest);
    EXPECT_EQ(state().windows.at("workbench-b").fullscreen_restore, FullscreenRestore::Idle);
}

TEST_F(FullscreenQueue, after_the_final_save_nothing_is_queued_or_confirmed_and_the_next_tick_ends_the_queue) {
    start_pending({{"workbench-a", Shown::Yes}});
    save_all(app(), SaveMode::Final);
    m_harness->on_main([&] {
        fullscreen::enqueue(app(), window("workbench-a"), state().windows.at("workbench-a").generation);
    });
    EXPECT_EQ(state().fullscreen.waiting.size(), 1u);
    ASSERT_TRUE(window("workbench-a").set_fullscreen(true));
    EXPECT_TRUE(snapshot("workbench-a").fullscreen);
    EXPECT_EQ(state().windows.at("workbench-a").fullscreen_restore, FullscreenRestore::Pending);
    EXPECT_FALSE(tick());
    EXPECT_TRUE(state().fullscreen.waiting.empty());
    EXPECT_FALSE(state().fullscreen.worker_running);
}

TEST_F(FullscreenQueue, a_window_the_user_puts_into_full_screen_is_confirmed_and_saved) {
    start();
    ASSERT_TRUE(restore_now("main", Shown::Yes));
    ASSERT_TRUE(state().windows.at("main").restored_at);
    ASSERT_TRUE(window("main").set_fullscreen(true));
    m_harness->on_main([] {});
    EXPECT_FALSE(state().windows.at("main").restored_at);
    EXPECT_TRUE(state().windows.at("main").save_scheduled);
    EXPECT_TRUE(test_support::eventually([&] {
        m_sleeper->advance(250ms);
        return state().placements.at("main").fullscreen;
    }));
    EXPECT_NE(test_support::read_file(file()).find(R"("fullscreen":true)"), std::string::npos);
}

TEST_F(FullscreenQueue, a_second_observer_for_a_label_replaces_the_first) {
    start_pending({{"workbench-a", Shown::Yes}});
    const std::uint64_t generation = state().windows.at("workbench-a").generation;
    // The first observer carries an older generation: if it still listened, it would be
    // told as well, and the test could not tell; one that carries the current one counts.
    m_harness->on_main([&] {
        ASSERT_TRUE(fullscreen::observe(app(), window("workbench-a"), generation));
        ASSERT_TRUE(fullscreen::observe(app(), window("workbench-a"), generation - 1));
    });
    EXPECT_TRUE(tick());
    EXPECT_TRUE(snapshot("workbench-a").fullscreen);
    EXPECT_EQ(state().windows.at("workbench-a").fullscreen_restore, FullscreenRestore::Pending);
}

TEST_F(FullscreenQueue, the_worker_ticks_until_the_queue_is_done_and_then_ends) {
    start_pending({{"workbench-a", Shown::Yes}}, Worker::Real);
    EXPECT_TRUE(test_support::eventually([&] {
        m_sleeper->advance(250ms);
        const State now = state();
        return !now.fullscreen.worker_running && now.windows.at("workbench-a").fullscreen_restore == FullscreenRestore::Idle;
    }));
    EXPECT_TRUE(snapshot("workbench-a").fullscreen);
}

}  // namespace
}  // namespace window_state
