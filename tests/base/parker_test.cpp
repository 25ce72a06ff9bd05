/*
 * Checks that a wake-up reaches a parked thread whether it comes before or during the park, and
 * that deadlines end a park. The threaded tests use a ManualClock and wait in await_sleeper until
 * the other thread sleeps, so no real time has to pass.
 */
#include "base/parker.hpp"

#include <chrono>
#include <future>

#include <gtest/gtest.h>

#include "base/clock.hpp"

namespace {

using namespace std::chrono_literals;

TEST(Parker, a_wake_up_given_before_the_park_is_kept) {
    base::Parker parker;
    // If the early wake-up were lost, park below would block with nobody left to wake it.
    parker.unpark();
    parker.unpark();
    parker.park();
    EXPECT_FALSE(parker.is_parked());
}

TEST(Parker, a_park_with_a_passed_deadline_returns_at_once) {
    base::Parker parker;
    parker.park_until(std::chrono::steady_clock::now() - 1s);
    EXPECT_FALSE(parker.is_parked());
}

TEST(Parker, an_unpark_from_another_thread_wakes_the_sleeping_owner) {
    base::ManualClock clock;
    base::Parker parker;
    const auto deadline = clock.steady_now() + 1h;
    // The manual clock is not advanced here, so the deadline cannot end this sleep.
    auto sleeping = std::async(std::launch::async, [&] { clock.park_until(parker, deadline); });
    ASSERT_TRUE(clock.await_sleeper(deadline));
    EXPECT_TRUE(parker.is_parked());
    parker.unpark();
    sleeping.get();
}

TEST(ManualClock, a_thread_parked_on_it_wakes_when_time_reaches_its_deadline) {
    base::ManualClock clock;
    base::Parker parker;
    const auto deadline = clock.steady_now() + 10ms;
    // Parks again should a park return early, so the thread ends only once the clock reads the
    // deadline.
    auto sleeping = std::async(std::launch::async, [&] {
        while (clock.steady_now() < deadline) clock.park_until(parker, deadline);
    });
    ASSERT_TRUE(clock.await_sleeper(deadline));
    clock.advance(10ms);
    sleeping.get();
}

}  // namespace
