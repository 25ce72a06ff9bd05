/*
 * Runs the three channel kinds, unbounded, bounded and oneshot, through sending, receiving, timing
 * out and closing from either end. A channel closes for the receiver when its last sender is gone,
 * but values already sent come out first; a send to a departed receiver returns the value inside
 * the error. Ends are dropped by moving them into a local of an inner block. The timeout tests use
 * a `ManualClock`: they wait until the other thread sleeps on the deadline, and then advance the
 * clock.
 */
#include "base/channel.hpp"

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using base::channel::ReceiveError;
using base::channel::TryReceiveError;

TEST(UnboundedChannel, values_from_many_senders_all_arrive_each_in_its_senders_order) {
    constexpr int senders = 4;
    constexpr int per_sender = 20000;
    auto [sender, receiver] = base::channel::unbounded<std::pair<int, int>>();
    std::vector<std::thread> threads;
    for (int s = 0; s < senders; ++s) {
        // Each thread owns its own sender copy. The original must be dropped as well, or the
        // channel would stay open after the threads finish and the loop below would end in a
        // timeout instead of Disconnected.
        threads.emplace_back([s, copy = sender] {
            for (int i = 0; i < per_sender; ++i) ASSERT_TRUE(copy.send({s, i}));
        });
    }
    { auto last = std::move(sender); }

    std::vector<int> next(senders, 0);
    int received = 0;
    for (;;) {
        auto value = receiver.receive_for(30s);
        if (!value) {
            EXPECT_EQ(value.error(), ReceiveError::Disconnected);
            break;
        }
        // `next[s]` is the index expected from sender s, so a lost, repeated or swapped value
        // fails here. Values of different senders may interleave freely.
        ASSERT_EQ(value->second, next[value->first]) << "sender " << value->first;
        ++next[value->first];
        ++received;
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(received, senders * per_sender);
}

TEST(UnboundedChannel, a_channel_whose_senders_are_gone_still_gives_what_was_sent_then_reports_it_closed) {
    auto [sender, receiver] = base::channel::unbounded<std::string>();
    ASSERT_TRUE(sender.send("one"));
    auto copy = sender;
    ASSERT_TRUE(copy.send("two"));
    { auto gone = std::move(sender); }
    EXPECT_EQ(receiver.try_receive().value(), "one");
    { auto gone = std::move(copy); }
    EXPECT_EQ(receiver.try_receive().value(), "two");
    EXPECT_EQ(receiver.try_receive().error(), TryReceiveError::Disconnected);
    // The long limit would stall the test if a closed, drained channel waited at all.
    EXPECT_EQ(receiver.receive_for(1h).error(), ReceiveError::Disconnected);
}

TEST(UnboundedChannel, an_open_empty_channel_is_empty_not_closed) {
    auto [sender, receiver] = base::channel::unbounded<int>();
    EXPECT_EQ(receiver.try_receive().error(), TryReceiveError::Empty);
}

TEST(UnboundedChannel, a_send_to_a_dropped_receiver_fails_and_hands_the_value_back) {
    auto [sender, receiver] = base::channel::unbounded<std::string>();
    { auto gone = std::move(receiver); }
    auto sent = sender.send("kept");
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().value, "kept");
}

TEST(UnboundedChannel, a_waiting_receive_times_out_exactly_at_its_deadline_on_the_injected_clock) {
    base::ManualClock clock;
    auto [sender, receiver] = base::channel::unbounded<int>();
    // Taken before the thread starts. The manual clock stands still until `advance`, so the
    // receiver computes the same deadline whenever it gets going.
    const auto deadline = clock.steady_now() + 200ms;
    auto waiting = std::async(std::launch::async, [&] { return receiver.receive_for(200ms, clock); });

    ASSERT_TRUE(clock.await_sleeper(deadline));
    clock.advance(199ms);
    // At 199 of 200 ms the receiver must still be asleep on the same deadline; the remaining 1 ms
    // then ends the wait exactly on it.
    ASSERT_TRUE(clock.await_sleeper(deadline));
    EXPECT_EQ(waiting.wait_for(0s), std::future_status::timeout);
    clock.advance(1ms);
    EXPECT_EQ(waiting.get().error(), ReceiveError::Timeout);
}

TEST(UnboundedChannel, a_value_sent_while_the_receiver_waits_wakes_it_without_time_passing) {
    base::ManualClock clock;
    auto [sender, receiver] = base::channel::unbounded<int>();
    auto waiting = std::async(std::launch::async, [&] { return receiver.receive_for(5s, clock); });
    ASSERT_TRUE(clock.await_sleeper(clock.steady_now() + 5s));
    ASSERT_TRUE(sender.send(7));
    // The clock is never advanced, so only the send can have ended the wait.
    EXPECT_EQ(waiting.get().value(), 7);
}

TEST(UnboundedChannel, channels_made_with_one_parker_wake_the_thread_that_sleeps_on_it) {
    base::ManualClock clock;
    auto wake = std::make_shared<base::Parker>();
    auto [commands, command_receiver] = base::channel::unbounded<int>(wake);
    auto [samples, sample_receiver] = base::channel::unbounded<int>(wake);
    const auto deadline = clock.steady_now() + 10ms;
    auto waiting = std::async(std::launch::async, [&] {
        for (;;) {
            // The queue is checked before each park and again after each wake, so a wake that
            // brings no command just goes round again.
            if (auto command = command_receiver.try_receive()) return *command;
            clock.park_until(*wake, deadline);
        }
    });
    ASSERT_TRUE(clock.await_sleeper(deadline));
    ASSERT_TRUE(commands.send(3));
    EXPECT_EQ(waiting.get(), 3);
    EXPECT_EQ(sample_receiver.try_receive().error(), TryReceiveError::Empty);
}

TEST(BoundedChannel, a_send_into_a_full_channel_goes_through_once_a_value_is_taken) {
    auto [sender, receiver] = base::channel::bounded<int>(1);
    ASSERT_TRUE(sender.send(1));
    // This send may start before or after the first value is taken; in both cases the 2 arrives
    // after the 1.
    auto second = std::async(std::launch::async, [&] { return sender.send(2).has_value(); });
    EXPECT_EQ(receiver.receive_for(1s).value(), 1);
    EXPECT_TRUE(second.get());
    EXPECT_EQ(receiver.receive_for(1s).value(), 2);
}

TEST(BoundedChannel, a_send_waiting_on_a_full_channel_fails_when_the_receiver_leaves) {
    auto [sender, receiver] = base::channel::bounded<int>(1);
    ASSERT_TRUE(sender.send(1));
    auto second = std::async(std::launch::async, [&] { return sender.send(2); });
    { auto gone = std::move(receiver); }
    // Whether the send was already waiting or began after the receiver left, it must fail and
    // return the 2.
    auto sent = second.get();
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().value, 2);
}

TEST(BoundedChannel, the_receiver_sees_the_channel_closed_after_the_last_value) {
    base::ManualClock clock;
    auto [sender, receiver] = base::channel::bounded<std::string>(1);
    ASSERT_TRUE(sender.send("ready"));
    { auto gone = std::move(sender); }
    EXPECT_EQ(receiver.receive_for(5s, clock).value(), "ready");
    EXPECT_EQ(receiver.receive_for(5s, clock).error(), ReceiveError::Disconnected);
}

TEST(BoundedChannel, a_receive_waits_on_the_injected_clock) {
    base::ManualClock clock;
    auto [sender, receiver] = base::channel::bounded<int>(1);
    auto waiting = std::async(std::launch::async, [&] { return receiver.receive_for(5s, clock); });
    ASSERT_TRUE(clock.await_sleeper(clock.steady_now() + 5s));
    clock.advance(5s);
    EXPECT_EQ(waiting.get().error(), ReceiveError::Timeout);
}

TEST(OneshotChannel, carries_its_one_value_and_then_reports_the_channel_closed) {
    auto [sender, receiver] = base::channel::oneshot<std::string>();
    // Sending through the moved sender uses it up, so once the value is taken nothing more can
    // arrive.
    ASSERT_TRUE(std::move(sender).send("done"));
    EXPECT_EQ(receiver.try_receive().value(), "done");
    EXPECT_EQ(receiver.try_receive().error(), TryReceiveError::Disconnected);
}

TEST(OneshotChannel, a_sender_dropped_unused_closes_the_channel) {
    auto [sender, receiver] = base::channel::oneshot<int>();
    { auto gone = std::move(sender); }
    EXPECT_EQ(receiver.receive_for(5s).error(), ReceiveError::Disconnected);
}

}  // namespace
