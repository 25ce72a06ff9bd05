#pragma once
// Driving the headless microphone and the recorder's drain for dictation tests whose
// recorder waits on a manual clock.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <vector>

#include "base/clock.hpp"
#include "platform/audio_input.hpp"

namespace test_support {

// Speech as the microphone delivers it: `samples` at the device's rate.
inline void speak(platform::HeadlessAudioInput& input, std::size_t samples) {
    const std::vector<float> block(samples, 0.25f);
    ASSERT_TRUE(input.deliver_samples<float>(block));
}

// Lets the recorder's 200 ms wait for audio in flight pass once the recorder waits in it,
// for at most `limit` of real time. False when no recorder waited.
inline bool let_recorder_drain(base::ManualClock& clock,
                               std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    using namespace std::chrono_literals;
    if (!clock.await_sleeper(clock.steady_now() + 200ms, limit)) return false;
    clock.advance(200ms);
    return true;
}

// Waits for `stopping` (a shutdown of a dictation on another thread) and lets the
// recorder's drains pass meanwhile. A shutdown that still waits after 30 s of real time
// waits on the clock for something else (a drain that began before the test moved the
// clock on, the wait for the typing): the clock jumps an hour so that it ends, and the
// test fails, for it left a dictation waiting that it should have seen to.
template <class Result>
inline void finish_shutdown(std::future<Result>& stopping, base::ManualClock& clock) {
    using namespace std::chrono_literals;
    const auto give_up = std::chrono::steady_clock::now() + 30s;
    bool jumped = false;
    while (stopping.wait_for(10ms) != std::future_status::ready) {
        if (let_recorder_drain(clock, 10ms) || std::chrono::steady_clock::now() < give_up) continue;
        clock.advance(1h);
        jumped = true;
    }
    EXPECT_FALSE(jumped) << "the dictation's shutdown waited on the clock for more than the recorder's drain";
}

}  // namespace test_support
