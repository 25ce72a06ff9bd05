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
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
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
    std::uint64_t max_samples = std::numeric_limits<std::uint64_t>::max();
};

// Ends the recording; the whole recording goes to `reply`.
struct Stop {
    base::channel::Sender<std::vector<float>> reply;
};

struct Shutdown {};

}  // namespace cmd

// The worker's commands.
using Cmd = std::variant<cmd::Start, cmd::Stop, cmd::Shutdown>;

// Starts a thread with a name and a body, or gives the system's text for why it could
// not (base::try_start_thread in the program; tests put a failing one in its place).
using ThreadStarter = std::function<std::expected<std::thread, std::string>(std::string name, std::function<void()> body)>;

// The handle the owner keeps (behind its own mutex: the recorder holds no lock itself).
// Start, stop and destruction are called from one thread at a time.
class AudioRecorder final {
public:
    // Opens the default input device, starts the worker through `start_thread` and waits
    // at most 5 s (on `clock`, which must outlive the worker) for it to be ready with the
    // stream paused. Errors: "no input device available", "input config: " + the error,
    // "spawn worker: " + the system's text when the worker cannot be started, the
    // worker's own start-up errors ("no input device", "unsupported format: " + the
    // format's short name, "build stream: ", "stream play: ", "failed to create
    // resampler: " + the error), or "audio worker init timeout".
    [[nodiscard]] static std::expected<AudioRecorder, std::string> create(const base::Clock& clock,
                                                                          const ThreadStarter& start_thread);
    // The same with base::try_start_thread.
    [[nodiscard]] static std::expected<AudioRecorder, std::string> create(const base::Clock& clock = base::Clock::system());

    AudioRecorder(AudioRecorder&&) noexcept;
    AudioRecorder& operator=(AudioRecorder&&) = delete;
    // Shuts the worker down and joins it.
    ~AudioRecorder();

    // Asks the worker to begin a recording for `session`, without waiting; the session is
    // sent at most `max_samples` samples (the whole recording still keeps everything).
    // Fails with "recorder shut down" or "worker gone" (the session sender is then
    // dropped, so the session sees its channel closed).
    [[nodiscard]] std::expected<void, std::string> start_streaming(
        ChunkSender session, std::uint64_t max_samples = std::numeric_limits<std::uint64_t>::max());

    // Ends the recording and returns all of it: 16 kHz mono samples. Waits at most 5 s.
    // Fails with "recorder shut down", "worker gone" or "stop timeout".
    [[nodiscard]] std::expected<std::vector<float>, std::string> stop();

private:
    AudioRecorder(base::channel::Sender<Cmd> commands, std::thread worker, const base::Clock& clock);

    std::optional<base::channel::Sender<Cmd>> m_cmd;
    std::optional<std::thread> m_worker;
    const base::Clock* m_clock;
};

// Allocates samples without zeroing them first; a block is written whole right after it
// is made, and the zeroing would cost the capture callback as much as the mixing.
template <class T>
struct UninitializedAllocator : std::allocator<T> {
    using value_type = T;
    template <class U>
    struct rebind {
        using other = UninitializedAllocator<U>;
    };
    UninitializedAllocator() = default;
    template <class U>
    UninitializedAllocator(const UninitializedAllocator<U>&) noexcept {}

    template <class U>
    void construct(U* at) noexcept {
        ::new (static_cast<void*>(at)) U;
    }
    template <class U, class... Args>
    void construct(U* at, Args&&... args) {
        ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
    }
};

// A block of mono samples at the device's rate: what the capture callback makes of one
// device buffer.
using MonoBlock = std::vector<float, UninitializedAllocator<float>>;

// One sample of each accepted device format as a float: 32-bit floats as they are,
// signed 16-bit times 2^-15, unsigned 16-bit minus 32768 and then times 2^-15.
inline float to_float(float sample) { return sample; }
inline float to_float(std::int16_t sample) { return static_cast<float>(sample) * (1.0f / 32768.0f); }
inline float to_float(std::uint16_t sample) {
    return static_cast<float>(static_cast<std::int32_t>(sample) - 32768) * (1.0f / 32768.0f);
}

namespace detail {

// Mixes `groups` whole groups of a channel count known at compile time. The groups go
// in tiles of a fixed length so that the compiler mixes several at once; each sum still
// runs from the first channel to the last, as in the general case.
template <class Sample, std::size_t Channels>
void mix_groups(const Sample* __restrict interleaved, std::size_t groups, float* __restrict mono) {
    constexpr std::size_t tile = 64;
    const auto mix = [&](std::size_t group) {
        float sum = 0.0f;
        for (std::size_t channel = 0; channel < Channels; ++channel) {
            sum += to_float(interleaved[group * Channels + channel]);
        }
        mono[group] = sum / static_cast<float>(Channels);
    };
    std::size_t group = 0;
    for (; group + tile <= groups; group += tile) {
        for (std::size_t i = 0; i < tile; ++i) mix(group + i);
    }
    for (; group < groups; ++group) mix(group);
}

template <class Sample>
void mix_groups(const Sample* __restrict interleaved, std::size_t groups, std::size_t channels,
                float* __restrict mono) {
    for (std::size_t group = 0; group < groups; ++group) {
        float sum = 0.0f;
        for (std::size_t channel = 0; channel < channels; ++channel) {
            sum += to_float(interleaved[group * channels + channel]);
        }
        mono[group] = sum / static_cast<float>(channels);
    }
}

}  // namespace detail

// Mixes interleaved device samples down to mono: each group of `channels` samples
// becomes their sum divided by `channels`. A last group cut short is mixed the same way
// (still divided by the full count); no channels give no samples.
template <class Sample>
MonoBlock downmix(std::span<const Sample> interleaved, std::uint16_t channels) {
    if (channels == 0) return {};
    const std::size_t groups = interleaved.size() / channels;
    const std::size_t rest = interleaved.size() % channels;
    MonoBlock mono(groups + (rest > 0 ? 1 : 0));
    switch (channels) {
        case 1: detail::mix_groups<Sample, 1>(interleaved.data(), groups, mono.data()); break;
        case 2: detail::mix_groups<Sample, 2>(interleaved.data(), groups, mono.data()); break;
        default: detail::mix_groups<Sample>(interleaved.data(), groups, channels, mono.data()); break;
    }
    if (rest > 0) {
        float sum = 0.0f;
        for (const Sample sample : interleaved.subspan(groups * channels)) sum += to_float(sample);
        mono.back() = sum / static_cast<float>(channels);
    }
    return mono;
}

// The down-mix of one device buffer as the capture callback gets it. Bytes after the last
// whole sample are ignored; a buffer that is not aligned for its samples is copied first.
template <class Sample>
MonoBlock downmix_bytes(std::span<const std::byte> bytes, std::uint16_t channels) {
    const std::size_t count = bytes.size() / sizeof(Sample);
    if (count == 0) return downmix<Sample>(std::span<const Sample>(), channels);
    if (reinterpret_cast<std::uintptr_t>(bytes.data()) % alignof(Sample) == 0) {
        return downmix<Sample>(std::span(reinterpret_cast<const Sample*>(bytes.data()), count), channels);
    }
    std::vector<Sample> aligned(count);
    std::memcpy(aligned.data(), bytes.data(), count * sizeof(Sample));
    return downmix<Sample>(std::span<const Sample>(aligned), channels);
}

// The platform format of each accepted sample type.
template <class Sample>
inline constexpr platform::SampleFormat sample_format = platform::SampleFormat::F32;
template <>
inline constexpr platform::SampleFormat sample_format<std::int16_t> = platform::SampleFormat::I16;
template <>
inline constexpr platform::SampleFormat sample_format<std::uint16_t> = platform::SampleFormat::U16;

// Builds the device's input stream for `Sample` samples. Its data callback drops every
// buffer while `capture_stopped` is set, and otherwise sends the buffer's mono mix on
// `samples` (a failed send is ignored); its error callback logs "audio stream error: "
// and the error. Called by the worker only.
template <class Sample>
[[nodiscard]] std::expected<std::unique_ptr<platform::InputStream>, std::string> build_stream(
    platform::InputDevice& device, const platform::StreamConfig& config,
    base::channel::Sender<MonoBlock> samples, std::shared_ptr<std::atomic<bool>> capture_stopped);

}  // namespace audio::recorder
