// The recorder's path from a 48 kHz stereo microphone to 16 kHz frames of 480 against
// libsoxr alone on the same ten seconds of sound.
//
// Ours takes each 10 ms device buffer as the capture callback gets it (interleaved
// 32-bit floats), mixes it down, passes the block through the sample channel to the
// worker's side, resamples, cuts frames, keeps the full copy and sends each frame on a
// session channel whose receiver takes them.
//
// Raw libsoxr is set up as the frame resampler sets it up (high quality, blocks of 1024
// frames) and writes into a buffer made once. It runs twice: on the same stereo input
// (two channels in, two out), and on the sound mixed to mono beforehand, outside the
// timing: the resampling alone, which no recorder can avoid.
//
// "ratio" is our time over raw libsoxr's on the same stereo input, "ratio_to_mono" over
// raw libsoxr's on the premixed mono; the runs take turns in one loop so that noise hits
// them alike. "realtime_factor" is seconds of sound handled per second of our time.

#include <soxr.h>

#include <chrono>
#include <cmath>
#include <vector>

#include <benchmark/benchmark.h>

#include "audio/recorder.hpp"
#include "audio/resampler.hpp"
#include "base/channel.hpp"
#include "figure.hpp"

namespace {

constexpr std::size_t kRate = 48000;
constexpr std::size_t kSeconds = 10;
constexpr std::size_t kFramesPerBuffer = 480;  // 10 ms

// Ten seconds of two different tones, one per channel, interleaved as the device gives them.
std::vector<float> stereo_input() {
    std::vector<float> samples(kRate * kSeconds * 2);
    for (std::size_t i = 0; i < kRate * kSeconds; ++i) {
        const double t = static_cast<double>(i) / kRate;
        samples[2 * i] = static_cast<float>(0.4 * std::sin(2 * M_PI * 440 * t));
        samples[2 * i + 1] = static_cast<float>(0.3 * std::sin(2 * M_PI * 1250 * t));
    }
    return samples;
}

std::vector<float> mono_of(const std::vector<float>& stereo) {
    const audio::recorder::MonoBlock mono = audio::recorder::downmix(std::span(stereo), 2);
    return {mono.begin(), mono.end()};
}

class Ours {
public:
    Ours() : m_resampler(*audio::resampler::FrameResampler::create(kRate)) {
        auto [sender, receiver] = base::channel::unbounded<audio::recorder::AudioChunk>();
        m_session.emplace(std::move(sender));
        m_chunks.emplace(std::move(receiver));
        m_full.reserve(16000 * kSeconds + 480);
    }

    // Returns the number of 16 kHz samples made.
    std::size_t run(const std::vector<float>& stereo) {
        m_resampler.reset();
        m_full.clear();
        auto [samples, sample_receiver] = base::channel::unbounded<audio::recorder::MonoBlock>();
        const std::span<const std::byte> device = std::as_bytes(std::span(stereo));
        const std::size_t buffer_bytes = kFramesPerBuffer * 2 * sizeof(float);
        for (std::size_t at = 0; at < device.size(); at += buffer_bytes) {
            const auto buffer = device.subspan(at, std::min(buffer_bytes, device.size() - at));
            (void)samples.send(audio::recorder::downmix_bytes<float>(buffer, 2));
            while (auto block = sample_receiver.try_receive()) m_resampler.push(*block, m_full, m_session);
            while (auto chunk = m_chunks->try_receive()) benchmark::DoNotOptimize(chunk->data());
        }
        m_resampler.flush(m_full, m_session);
        while (auto chunk = m_chunks->try_receive()) benchmark::DoNotOptimize(chunk->data());
        return m_full.size();
    }

private:
    audio::resampler::FrameResampler m_resampler;
    std::optional<audio::recorder::ChunkSender> m_session;
    std::optional<base::channel::Receiver<audio::recorder::AudioChunk>> m_chunks;
    std::vector<float> m_full;
};

class RawSoxr {
public:
    explicit RawSoxr(unsigned channels) : m_channels(channels) {
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
        const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
        m_soxr = soxr_create(kRate, 16000, channels, nullptr, &io, &quality, &runtime);
        m_output.resize((16000 * kSeconds + 4096) * channels);
    }
    ~RawSoxr() { soxr_delete(m_soxr); }
    RawSoxr(const RawSoxr&) = delete;
    RawSoxr& operator=(const RawSoxr&) = delete;

    // Returns the number of output frames.
    std::size_t run(const std::vector<float>& interleaved) {
        soxr_clear(m_soxr);
        const std::size_t block = 1024 * m_channels;
        std::size_t filled = 0;
        for (std::size_t at = 0; at + block <= interleaved.size(); at += block) {
            std::size_t taken = 0;
            std::size_t given = 0;
            soxr_process(m_soxr, interleaved.data() + at, 1024, &taken, m_output.data() + filled * m_channels,
                         m_output.size() / m_channels - filled, &given);
            filled += given;
        }
        benchmark::DoNotOptimize(m_output.data());
        return filled;
    }

private:
    unsigned m_channels;
    soxr_t m_soxr = nullptr;
    std::vector<float> m_output;
};

// Seconds of sound handled per second of the benchmark's time.
void count_realtime_factor(benchmark::State& state) {
    state.counters["realtime_factor"] = benchmark::Counter(static_cast<double>(kSeconds) * state.iterations(),
                                                           benchmark::Counter::kIsRate);
}

void ours_48k_stereo_to_16k_frames(benchmark::State& state) {
    const auto stereo = stereo_input();
    Ours ours;
    for (auto _ : state) benchmark::DoNotOptimize(ours.run(stereo));
    count_realtime_factor(state);
}
BENCHMARK(ours_48k_stereo_to_16k_frames)->Unit(benchmark::kMillisecond);

void raw_soxr_48k_stereo_to_16k(benchmark::State& state) {
    const auto stereo = stereo_input();
    RawSoxr raw(2);
    for (auto _ : state) benchmark::DoNotOptimize(raw.run(stereo));
    count_realtime_factor(state);
}
BENCHMARK(raw_soxr_48k_stereo_to_16k)->Unit(benchmark::kMillisecond);

void raw_soxr_48k_mono_to_16k(benchmark::State& state) {
    const auto mono = mono_of(stereo_input());
    RawSoxr raw(1);
    for (auto _ : state) benchmark::DoNotOptimize(raw.run(mono));
    count_realtime_factor(state);
}
BENCHMARK(raw_soxr_48k_mono_to_16k)->Unit(benchmark::kMillisecond);

void ours_to_raw_soxr_ratio(benchmark::State& state) {
    const auto stereo = stereo_input();
    const auto mono = mono_of(stereo);
    Ours ours;
    RawSoxr raw_stereo(2);
    RawSoxr raw_mono(1);
    using Clock = std::chrono::steady_clock;
    Clock::duration ours_time{0};
    Clock::duration stereo_time{0};
    Clock::duration mono_time{0};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        const std::size_t made = ours.run(stereo);
        const auto t1 = Clock::now();
        benchmark::DoNotOptimize(raw_stereo.run(stereo));
        const auto t2 = Clock::now();
        benchmark::DoNotOptimize(raw_mono.run(mono));
        const auto t3 = Clock::now();
        ours_time += t1 - t0;
        stereo_time += t2 - t1;
        mono_time += t3 - t2;
        if (made != 16000 * kSeconds) state.SkipWithError("the recording does not hold exactly the input's length");
    }
    const auto ours_ticks = static_cast<double>(ours_time.count());
    if (stereo_time.count() > 0) state.counters["ratio"] = ours_ticks / static_cast<double>(stereo_time.count());
    if (mono_time.count() > 0) state.counters["ratio_to_mono"] = ours_ticks / static_cast<double>(mono_time.count());
    const double ours_seconds = std::chrono::duration<double>(ours_time).count();
    if (ours_seconds > 0) {
        state.counters["realtime_factor"] = static_cast<double>(kSeconds) * static_cast<double>(state.iterations()) / ours_seconds;
    }
    const auto ms = [&](Clock::duration d) {
        return std::chrono::duration<double, std::milli>(d).count() / static_cast<double>(state.iterations());
    };
    kelo_bench::Figure("10 s of 48 kHz stereo to 16 kHz frames, against raw libsoxr")
        .ours(ms(ours_time), "ms")
        .baseline(ms(stereo_time))
        .at_most(1.1)
        .report();
    if (ours_seconds > 0) {
        kelo_bench::Figure("the recorder's speed, in seconds of sound per second")
            .ours(static_cast<double>(kSeconds) * static_cast<double>(state.iterations()) / ours_seconds, "x real time")
            .at_least(500.0)
            .report();
    }
}
BENCHMARK(ours_to_raw_soxr_ratio)->Unit(benchmark::kMillisecond);

}  // namespace

KELO_BENCH_MAIN()
