#pragma once
// The microphone recorder: owns the capture stream of the default input device.
//
// A worker thread, "audio-worker", keeps the stream open but paused between dictations.
// On a start it resumes capture; every device buffer is mixed down to mono on the
// capture thread and handed to the worker, which resamples it to 16 kHz, cuts 480-sample
// frames, sends each to the dictation's session channel and keeps a copy of the whole
// recording. A stop drains what is still in flight, flushes, sends the last partial
// frame, closes the session channel and hands the whole recording back.
//
// The capture callback never waits for the worker: it only mixes and sends on an
// unbounded channel whose sends take no lock, and nothing it sends is dropped.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "audio/chunk.hpp"
#include "base/channel.hpp"
#include "base/clock.hpp"
#include "platform/audio_input.hpp"

namespace audio::recorder {

namespace cmd {

// Begins a new recording whose frames go to `session`.
struct Start {
    ChunkSender session;
};

// Ends the recording; the whole recording goes to `reply`.
struct Stop {
    base::channel::Sender<std::vector<float>> reply;
};

struct Shutdown {};

}  // namespace cmd

// The worker's commands.
using Cmd = std::variant<cmd::Start, cmd::Stop, cmd::Shutdown>;

// The handle the owner keeps (behind its own mutex: the recorder holds no lock itself).
// Start, stop and destruction are called from one thread at a time.
class AudioRecorder final {
public:
    // Opens the default input device, starts the worker and waits at most 5 s (on
    // `clock`, which must outlive the worker) for it to be ready with the stream paused.
    // Errors: "no input device available", "input config: " + the error, and the
    // worker's own start-up errors ("no input device", "unsupported format: " + the
    // format's short name, "build stream: ", "stream play: ", "failed to create
    // resampler: " + the error), or "audio worker init timeout".
    [[nodiscard]] static std::expected<AudioRecorder, std::string> create(const base::Clock& clock = base::Clock::system());

    AudioRecorder(AudioRecorder&&) noexcept;
    AudioRecorder& operator=(AudioRecorder&&) = delete;
    // Shuts the worker down and joins it.
    ~AudioRecorder();

    // Asks the worker to begin a recording for `session`, without waiting. Fails with
    // "recorder shut down" or "worker gone" (the session sender is then dropped, so the
    // session sees its channel closed).
    [[nodiscard]] std::expected<void, std::string> start_streaming(ChunkSender session);

    // Ends the recording and returns all of it: 16 kHz mono samples. Waits at most 5 s.
    // Fails with "recorder shut down", "worker gone" or "stop timeout".
    [[nodiscard]] std::expected<std::vector<float>, std::string> stop();

private:
    AudioRecorder(base::channel::Sender<Cmd> commands, std::thread worker, const base::Clock& clock);

    std::optional<base::channel::Sender<Cmd>> m_cmd;
    std::optional<std::thread> m_worker;
    const base::Clock* m_clock;
};

// One sample of each accepted device format as a float: 32-bit floats as they are,
// signed 16-bit times 2^-15, unsigned 16-bit minus 32768 and then times 2^-15.
inline float to_float(float sample) { return sample; }
inline float to_float(std::int16_t sample) { return static_cast<float>(sample) * (1.0f / 32768.0f); }
inline float to_float(std::uint16_t sample) {
    return static_cast<float>(static_cast<std::int32_t>(sample) - 32768) * (1.0f / 32768.0f);
}

// Mixes interleaved device samples down to mono: each group of `channels` samples
// becomes their sum divided by `channels`. A last group cut short is mixed the same way
// (still divided by the full count); bytes after the last whole sample are ignored, and
// no channels give no samples.
template <class Sample>
std::vector<float> downmix(std::span<const std::byte> interleaved, std::uint16_t channels) {
    std::vector<float> mono;
    if (channels == 0) return mono;
    const std::size_t samples = interleaved.size() / sizeof(Sample);
    mono.reserve((samples + channels - 1) / channels);
    // The bytes come without any alignment promise, so samples are copied out of them.
    const auto sample_at = [&](std::size_t index) {
        Sample sample;
        std::memcpy(&sample, interleaved.data() + index * sizeof(Sample), sizeof(Sample));
        return to_float(sample);
    };
    std::size_t at = 0;
    while (at < samples) {
        const std::size_t end = std::min(samples, at + channels);
        float sum = 0.0f;
        for (; at < end; ++at) sum += sample_at(at);
        mono.push_back(sum / static_cast<float>(channels));
    }
    return mono;
}

// The platform format of each accepted sample type.
template <class Sample>
inline constexpr platform::SampleFormat kSampleFormat = platform::SampleFormat::F32;
template <>
inline constexpr platform::SampleFormat kSampleFormat<std::int16_t> = platform::SampleFormat::I16;
template <>
inline constexpr platform::SampleFormat kSampleFormat<std::uint16_t> = platform::SampleFormat::U16;

// Builds the device's input stream for `Sample` samples. Its data callback drops every
// buffer while `capture_stopped` is set, and otherwise sends the buffer's mono mix on
// `samples` (a failed send is ignored); its error callback logs "audio stream error: "
// and the error. Called by the worker only.
template <class Sample>
[[nodiscard]] std::expected<std::unique_ptr<platform::InputStream>, std::string> build_stream(
    platform::InputDevice& device, const platform::StreamConfig& config,
    base::channel::Sender<std::vector<float>> samples, std::shared_ptr<std::atomic<bool>> capture_stopped);

}  // namespace audio::recorder
