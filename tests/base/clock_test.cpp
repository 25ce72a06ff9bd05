// The sleepers that timed loops pass their time with.

#include "base/clock.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>

#include "support/process_fixtures.hpp"

namespace {

using namespace std::chrono_literals;

// The loop every timed wait runs: sleep until the clock reaches `end`.
void sleep_until(base::Sleeper& sleeper, const base::Clock& clock, std::chrono::steady_clock::time_point end) {
    // `sleep_for` may return before its time is up, so the clock is read again after each sleep
    // and only the remainder is asked for. An `end` already reached causes no sleep.
    for (auto now = clock.steady_now(); now < end; now = clock.steady_now()) sleeper.sleep_for(end - now);
}

// The limit is real time, so a sleep that never ends shows up as a false result.
bool ends_soon(std::future<void>& done) { return done.wait_for(10s) == std::future_status::ready; }

TEST(RealSleeper, wake_all_ends_a_sleep_under_way) {
    // Both objects are shared with the detached thread, which may outlive the test body.
    auto sleeper = std::make_shared<base::RealSleeper>();
    auto woke = std::make_shared<std::atomic<bool>>(false);
    // Detached, so that a sleep that is never woken cannot hold up the test for an hour.
    std::thread([sleeper, woke] {
        sleeper->sleep_for(1h);
        *woke = true;
    }).detach();
    // A wake that comes before the sleep begins is lost, so it is repeated.
    EXPECT_TRUE(test_support::eventually(
        [&] {
            sleeper->wake_all();
            return woke->load();
        },
        10s));
}

class ManualSleeperTest : public ::testing::Test {
protected:
    std::shared_ptr<base::ManualClock> clock = std::make_shared<base::ManualClock>();
    base::ManualSleeper sleeper{clock};
};

TEST_F(ManualSleeperTest, a_timed_wait_ends_when_the_clock_reaches_its_end_and_not_before) {
    const auto end = clock->steady_now() + 5s;
    auto done = std::async(std::launch::async, [&] { sleep_until(sleeper, *clock, end); });
    ASSERT_TRUE(sleeper.wait_for_sleep_until(end));
    sleeper.advance(5s - 1ns);
    // Once the loop asks for the last 1 ns it has seen the advanced time, so the next check cannot
    // pass merely because the thread was slow.
    ASSERT_TRUE(sleeper.wait_for_sleep_of(1ns));
    EXPECT_EQ(done.wait_for(0s), std::future_status::timeout);
    sleeper.advance(1ns);
    EXPECT_TRUE(ends_soon(done));
}

TEST_F(ManualSleeperTest, a_sleep_returns_while_the_clock_stands_still_so_its_loop_can_look_outside) {
    const auto before = clock->steady_now();
    // A bare `sleep_for`, with no loop around it, comes back although nobody advances the clock or
    // wakes it.
    auto done = std::async(std::launch::async, [&] { sleeper.sleep_for(1h); });
    EXPECT_TRUE(ends_soon(done));
    EXPECT_EQ(clock->steady_now(), before);
}

TEST_F(ManualSleeperTest, wake_all_ends_every_sleep) {
    const auto end = clock->steady_now() + 1h;
    std::atomic<bool> woken{false};
    auto done = std::async(std::launch::async, [&] {
        while (!woken) sleeper.sleep_for(end - clock->steady_now());
    });
    ASSERT_TRUE(sleeper.wait_for_sleep_until(end));
    // Set before the wake, so that a sleeper which wakes finds the flag and leaves its loop
    // instead of sleeping again.
    woken = true;
    sleeper.wake_all();
    EXPECT_TRUE(ends_soon(done));
}

TEST_F(ManualSleeperTest, only_sleeps_that_are_not_over_count_as_sleeping) {
    EXPECT_FALSE(sleeper.wait_for_sleep_of(50ms, 0ms));
    std::atomic<bool> stop{false};
    auto done = std::async(std::launch::async, [&] {
        while (!stop) sleeper.sleep_for(50ms);
    });
    ASSERT_TRUE(sleeper.wait_for_sleep_of(50ms));
    // A sleep of 50 ms is under way, and a request for 40 ms must not match it.
    EXPECT_FALSE(sleeper.wait_for_sleep_of(40ms, 20ms));
    stop = true;
    EXPECT_TRUE(ends_soon(done));
}

TEST_F(ManualSleeperTest, advancing_to_an_earlier_time_leaves_the_clock_alone) {
    const auto now = clock->steady_now();
    sleeper.advance_to(now - 1s);
    EXPECT_EQ(clock->steady_now(), now);
    // An earlier time is ignored, but a later one still moves the clock to exactly that point.
    sleeper.advance_to(now + 2s);
    EXPECT_EQ(clock->steady_now(), now + 2s);
}

}  // namespace
