#pragma once
// Driving the headless microphone and the recorder's drain for dictation tests whose
// recorder waits on a manual clock.

#include <gtest/gtest.h>

#include <chrono>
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

}  // namespace test_support
