// links: kelo_audio kelo_platform kelo_base
//
// Device buffers of any format the recorder accepts, any channel count and any bytes,
// through the capture callback's down-mix and the frame resampler at an arbitrary rate.
//
// Input: byte 0 picks the format (32-bit float, signed or unsigned 16-bit), byte 1 is the
// channel count, bytes 2 and 3 pick the device's rate (0 in byte 2 means 16000 Hz), byte 4
// the buffer length in bytes; the rest are the buffers' bytes, in that length.
//
// Nothing may crash, and the counts must hold whatever the samples are: each mono block has
// one sample per (possibly short) group of channels, 16-bit samples mix into [-1, 1], the
// recording holds exactly the owed number of 16 kHz samples, sent as frames of 480 and at
// most one shorter last frame that together equal the full copy.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <type_traits>
#include <vector>

#include "audio/recorder.hpp"
#include "audio/resampler.hpp"
#include "base/channel.hpp"

namespace {

constexpr std::size_t kHeader = 5;

[[noreturn]] void fail() { std::abort(); }

template <class Sample>
audio::recorder::MonoBlock checked_downmix(std::span<const std::byte> buffer, std::uint16_t channels) {
    audio::recorder::MonoBlock mono = audio::recorder::downmix_bytes<Sample>(buffer, channels);
    const std::size_t samples = buffer.size() / sizeof(Sample);
    const std::size_t groups = channels == 0 ? 0 : (samples + channels - 1) / channels;
    if (mono.size() != groups) fail();
    if constexpr (!std::is_same_v<Sample, float>) {
        for (const float value : mono) {
            if (!(value >= -1.0f && value <= 1.0f)) fail();
        }
    }
    return mono;
}

audio::recorder::MonoBlock mix(std::uint8_t format, std::span<const std::byte> buffer, std::uint16_t channels) {
    switch (format % 3) {
        case 0: return checked_downmix<float>(buffer, channels);
        case 1: return checked_downmix<std::int16_t>(buffer, channels);
        default: return checked_downmix<std::uint16_t>(buffer, channels);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < kHeader) return 0;
    const std::uint8_t format = data[0];
    const std::uint16_t channels = data[1];
    const std::uint64_t rate =
        data[2] == 0 ? 16000 : 8000 + (static_cast<std::uint64_t>(data[2]) << 8 | data[3]) * 7 % 184001;
    const std::size_t buffer_length = 1 + data[4];

    // The bytes sit in float storage, as a device's buffer of samples would; a buffer length
    // that is not a multiple of the sample size also gives buffers that start unaligned.
    const std::size_t payload = size - kHeader;
    std::vector<float> storage((payload + sizeof(float) - 1) / sizeof(float));
    if (payload > 0) std::memcpy(storage.data(), data + kHeader, payload);
    const std::span<const std::byte> bytes = std::as_bytes(std::span(storage)).first(payload);

    auto resampler = audio::resampler::FrameResampler::create(rate);
    if (!resampler) fail();
    auto [session, chunks] = base::channel::unbounded<audio::recorder::AudioChunk>();
    const std::optional<audio::recorder::ChunkSender> sender(std::move(session));
    std::vector<float> full;
    std::uint64_t total_in = 0;
    for (std::size_t at = 0; at < bytes.size(); at += buffer_length) {
        const auto buffer = bytes.subspan(at, std::min(buffer_length, bytes.size() - at));
        const audio::recorder::MonoBlock block = mix(format, buffer, channels);
        total_in += block.size();
        resampler->push(block, full, sender);
    }
    resampler->flush(full, sender);

    if (full.size() != audio::resampler::owed_samples(total_in, rate)) fail();
    std::vector<float> sent;
    bool short_frame_seen = false;
    while (auto chunk = chunks.try_receive()) {
        if (short_frame_seen || chunk->empty() || chunk->size() > audio::resampler::frame_size) fail();
        short_frame_seen = chunk->size() < audio::resampler::frame_size;
        sent.insert(sent.end(), chunk->begin(), chunk->end());
    }
    if (sent.size() != full.size()) fail();
    if (!full.empty() && std::memcmp(sent.data(), full.data(), full.size() * sizeof(float)) != 0) fail();

    resampler->reset();
    std::vector<float> after_reset;
    resampler->flush(after_reset, std::nullopt);
    if (!after_reset.empty()) fail();
    return 0;
}
