/*
 * Exercises lock requests on a free mutex and on a held one, where a body holds the mutex for as
 * long as its guard lives. Requests made against a held mutex queue up and run in request order
 * after the guard is released.
 */
#include "base/async_mutex.hpp"

#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <string>
#include <vector>

namespace base {
namespace {

TEST(AsyncMutex, a_free_mutex_runs_the_body_at_once_on_the_calling_thread) {
    TaskPool pool(1);
    AsyncMutex mutex(&pool);
    std::thread::id ran_on;
    mutex.lock([&](AsyncMutex::Guard) { ran_on = std::this_thread::get_id(); });
    EXPECT_EQ(ran_on, std::this_thread::get_id());
}

TEST(AsyncMutex, waiters_do_not_block_and_resume_in_order_once_the_holder_releases) {
    TaskPool pool(2);
    AsyncMutex mutex(&pool);
    std::optional<AsyncMutex::Guard> held;
    // Moving the guard out of the body keeps the mutex held after the body has returned.
    mutex.lock([&](AsyncMutex::Guard guard) { held.emplace(std::move(guard)); });

    std::mutex order_mutex;
    std::vector<std::string> order;
    std::promise<void> second_done;
    mutex.lock([&](AsyncMutex::Guard) {
        std::lock_guard lock(order_mutex);
        order.push_back("first");
    });
    mutex.lock([&](AsyncMutex::Guard) {
        {
            std::lock_guard lock(order_mutex);
            order.push_back("second");
        }
        second_done.set_value();
    });
    // Both calls returned while the mutex was held: nothing waited on this thread.
    {
        std::lock_guard lock(order_mutex);
        EXPECT_TRUE(order.empty());
    }
    held->release();
    // The promise is set after "second" is pushed, so `order` is compared only once that body has
    // written.
    second_done.get_future().wait();
    std::lock_guard lock(order_mutex);
    EXPECT_EQ(order, (std::vector<std::string>{"first", "second"}));
}

}  // namespace
}  // namespace base
