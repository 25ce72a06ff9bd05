#pragma once
// Turns the microphone's mono samples at the device's rate into 16 kHz frames of 480
// samples (30 ms) for a dictation.
//
// The rate conversion itself is a block resampler that takes fixed input blocks; the
// frame resampler buffers device blocks into those, removes the resampler's output
// delay at the start, and hands out exactly as many 16 kHz samples as the input stands
// for, rounded to the nearest: a recording of N samples at rate R yields
// (16000 * N + R / 2) / R samples, in frames of 480 and at most one shorter last frame.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio/chunk.hpp"

namespace audio::resampler {

inline constexpr std::uint64_t kOutRate = 16000;
inline constexpr std::size_t frame_size = 480;
// The input block the resampler is asked for, and the one assumed without a resampler.
inline constexpr std::size_t requested_block_size = 1024;

// A single-channel resampler that converts fixed blocks of input.
class BlockResampler {
public:
    virtual ~BlockResampler() = default;
    // Input samples each call to process takes; fixed for the resampler's lifetime.
    virtual std::size_t input_block_size() const = 0;
    // Output samples that precede the first one aligned with the input, as the resampler
    // reports them now (after creation or reset).
    virtual std::uint64_t output_delay() const = 0;
    // Converts exactly input_block_size() samples. The output's length may differ from
    // call to call; it stays valid until the next call.
    virtual std::span<const float> process(std::span<const float> block) = 0;
    // Returns to the state right after creation.
    virtual void reset() = 0;
};

using BlockResamplerResult = std::expected<std::unique_ptr<BlockResampler>, std::string>;

// Makes a block resampler from `in_rate` to `out_rate` Hz taking `block_size` samples.
using BlockResamplerFactory =
    std::function<BlockResamplerResult(std::uint64_t in_rate, std::uint64_t out_rate, std::size_t block_size)>;

// The production block resampler: libsoxr at its high quality, one channel of 32-bit
// floats. libsoxr is opened on the first call. Fails with libsoxr's message for rates it
// refuses, and with the loader's error when libsoxr cannot be loaded.
[[nodiscard]] BlockResamplerResult make_soxr_resampler(std::uint64_t in_rate, std::uint64_t out_rate,
                                                       std::size_t block_size);

// The 16 kHz samples that `total_in` input samples at `in_rate` stand for, rounded to the
// nearest with halves up. `in_rate` is positive.
[[nodiscard]] std::uint64_t owed_samples(std::uint64_t total_in, std::uint64_t in_rate);

// Owned and used by one thread (the recorder's worker). Every operation that emits
// appends each finished frame to `full` (the recording's full copy) and, when `session`
// holds a sender, sends a copy of it as one chunk; a failed send is ignored.
class FrameResampler final {
public:
    // For a device running at `in_rate` Hz. At exactly 16000 Hz the samples pass through
    // unchanged; otherwise `factory` makes the block resampler, and its failure is
    // returned. A rate of 0 fails.
    [[nodiscard]] static std::expected<FrameResampler, std::string> create(
        std::uint64_t in_rate, const BlockResamplerFactory& factory = make_soxr_resampler);

    // Feeds a block of device-rate samples.
    void push(std::span<const float> block, std::vector<float>& full, const std::optional<recorder::ChunkSender>& session);
    // Emits everything still owed for the samples received, padding the last resampler
    // block with zeros, then the partial frame if any. A resampler that gives nothing for
    // a second's worth of padding (and at least one block of it) ends the padding early,
    // so the recording then comes out short instead of the flush never ending.
    void flush(std::vector<float>& full, const std::optional<recorder::ChunkSender>& session);
    // Returns to the state after create, keeping the block resampler; the session is
    // unlimited again.
    void reset();
    // Until the next reset, the session is sent at most `samples` samples in all: the frame
    // that crosses the limit is cut, later frames are not sent. `full` still gets every
    // frame. A recording stopped at its time limit then hands the session exactly that
    // limit, whatever audio was still in flight when it stopped.
    void limit_session(std::uint64_t samples) { m_session_left = samples; }
    // Appends 16 kHz samples to the current frame and hands on every completed frame.
    void emit_frames(std::span<const float> samples, std::vector<float>& full,
                     const std::optional<recorder::ChunkSender>& session);

    std::uint64_t total_in() const { return m_total_in; }
    std::uint64_t emitted() const { return m_emitted; }
    std::size_t chunk_size() const { return m_chunk_size; }

private:
    FrameResampler(std::uint64_t in_rate, std::unique_ptr<BlockResampler> resampler);

    // Resamples the full input block and emits what is owed of its output. Returns how
    // many samples the resampler gave, before any were skipped or dropped.
    std::size_t process_input(std::vector<float>& full, const std::optional<recorder::ChunkSender>& session);
    // Appends a finished frame to `full` and sends what the session's limit leaves of it.
    void emit_frame(std::span<const float> frame, std::vector<float>& full,
                    const std::optional<recorder::ChunkSender>& session);

    std::vector<float> m_input;  // fewer than m_chunk_size samples between calls
    std::vector<float> m_frame;  // fewer than frame_size samples between calls
    std::unique_ptr<BlockResampler> m_resampler;  // none at 16000 Hz
    std::size_t m_chunk_size = requested_block_size;
    std::uint64_t m_in_rate = 0;
    std::uint64_t m_total_in = 0;
    std::uint64_t m_emitted = 0;
    std::uint64_t m_delay_to_skip = 0;
    std::uint64_t m_session_left = std::numeric_limits<std::uint64_t>::max();
};

}  // namespace audio::resampler
