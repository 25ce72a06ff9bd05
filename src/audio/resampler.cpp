/*
 * Turns mono blocks at the device's rate into fixed-size frames at the output rate, adding them to
 * the full recording and sending them to the session while its limit lasts. Input is gathered into
 * whole blocks for the resampler, whose output loses its leading delay, is capped at the owed
 * count and is then cut into frames. A flush pads with zeros to obtain what is still owed and
 * emits the partial frame. The counters run on across calls, so a reset must separate two
 * recordings.
 */
#include "audio/resampler.hpp"

#include <algorithm>
#include <utility>

namespace audio::resampler {

namespace {

// The product of rate and sample count may not fit in 64 bits.
__extension__ using Wide = unsigned __int128;

}  // namespace

// Adding half the divisor rounds to the nearest sample: at 48000 Hz in and 16000 Hz out, 100
// samples owe 33 (33.33) and 101 owe 34 (33.67). The input rate must not be 0, which create
// refuses.
std::uint64_t owed_samples(std::uint64_t total_in, std::uint64_t in_rate) {
    const Wide scaled = static_cast<Wide>(kOutRate) * total_in + in_rate / 2;
    return static_cast<std::uint64_t>(scaled / in_rate);
}

std::expected<FrameResampler, std::string> FrameResampler::create(std::uint64_t in_rate,
                                                                  const BlockResamplerFactory& factory) {
    if (in_rate == 0) return std::unexpected("a sample rate of 0 Hz cannot be resampled");
    // A null resampler marks pass-through, which the other methods test for.
    if (in_rate == kOutRate) return FrameResampler(in_rate, nullptr);
    BlockResamplerResult made = factory(in_rate, kOutRate, requested_block_size);
    if (!made) return std::unexpected(std::move(made.error()));
    // With a block size of 0, push could never use up its input and would loop forever.
    if (*made == nullptr || (*made)->input_block_size() == 0) {
        return std::unexpected("the resampler takes no input");
    }
    return FrameResampler(in_rate, std::move(*made));
}

FrameResampler::FrameResampler(std::uint64_t in_rate, std::unique_ptr<BlockResampler> resampler)
    : m_resampler(std::move(resampler)), m_in_rate(in_rate) {
    if (m_resampler) {
        m_chunk_size = m_resampler->input_block_size();
        m_delay_to_skip = m_resampler->output_delay();
    }
    m_input.reserve(m_chunk_size);
    m_frame.reserve(frame_size);
}

void FrameResampler::push(std::span<const float> block, std::vector<float>& full,
                          const std::optional<recorder::ChunkSender>& session) {
    // Counted before processing, because process_input derives the owed count from this total.
    m_total_in += block.size();
    if (!m_resampler) {
        m_emitted += block.size();
        emit_frames(block, full, session);
        return;
    }
    while (!block.empty()) {
        // With blocks of 1024 and 1000 samples waiting, a push of 100 takes 24, processes the full
        // block and leaves 76 waiting.
        const std::size_t take = std::min(block.size(), m_chunk_size - m_input.size());
        m_input.insert(m_input.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(take));
        block = block.subspan(take);
        if (m_input.size() == m_chunk_size) process_input(full, session);
    }
}

// Returns the raw output count, before the delay and the cap are taken off, so that flush can tell
// a resampler still working through its delay from one that gives nothing.
std::size_t FrameResampler::process_input(std::vector<float>& full,
                                          const std::optional<recorder::ChunkSender>& session) {
    std::span<const float> output = m_resampler->process(m_input);
    m_input.clear();
    const std::size_t produced = output.size();

    // The delay may span several outputs: with 100 to skip and 60 produced, all 60 go and 40
    // remain for the next call.
    const std::size_t skipped = static_cast<std::size_t>(std::min<std::uint64_t>(m_delay_to_skip, output.size()));
    m_delay_to_skip -= skipped;
    output = output.subspan(skipped);

    // The owed count includes input still waiting for a whole block, so it runs ahead of
    // the resampler while a recording goes on; only a flush's last block gets cut.
    const std::uint64_t owed = owed_samples(m_total_in, m_in_rate);
    // The subtraction cannot wrap: m_emitted grows by no more than this difference, and the owed
    // count does not fall within a recording.
    const std::size_t taken = static_cast<std::size_t>(std::min<std::uint64_t>(owed - m_emitted, output.size()));
    m_emitted += taken;
    emit_frames(output.first(taken), full, session);
    return produced;
}

void FrameResampler::flush(std::vector<float>& full, const std::optional<recorder::ChunkSender>& session) {
    if (m_resampler) {
        // A resampler that gives nothing for a whole second of padding (and at least one
        // block of it) is not going to catch up; the recording then ends short rather than
        // the flush spinning forever.
        const std::uint64_t give_up = std::max<std::uint64_t>(m_chunk_size, m_in_rate);
        std::uint64_t padding_without_output = 0;
        while (m_emitted < owed_samples(m_total_in, m_in_rate)) {
            padding_without_output += m_chunk_size - m_input.size();
            // The padding is not added to m_total_in, so it does not raise the owed count the loop
            // is working towards.
            m_input.resize(m_chunk_size, 0.0f);
            if (process_input(full, session) > 0) {
                padding_without_output = 0;
            } else if (padding_without_output >= give_up) {
                break;
            }
        }
    }
    if (!m_frame.empty()) {
        emit_frame(m_frame, full, session);
        m_frame.clear();
    }
}

// The limit affects only the session: with 500 samples left, a frame of 480 goes out whole, the
// next sends 20 and later ones nothing, while the full recording gets them all.
void FrameResampler::emit_frame(std::span<const float> frame, std::vector<float>& full,
                                const std::optional<recorder::ChunkSender>& session) {
    full.insert(full.end(), frame.begin(), frame.end());
    if (!session || m_session_left == 0) return;
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(frame.size(), m_session_left));
    m_session_left -= count;
    (void)session->send(recorder::AudioChunk(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(count)));
}

void FrameResampler::reset() {
    if (m_resampler) {
        m_resampler->reset();
        m_delay_to_skip = m_resampler->output_delay();
    } else {
        m_delay_to_skip = 0;
    }
    m_input.clear();
    m_frame.clear();
    m_total_in = 0;
    m_emitted = 0;
    // This lifts any session limit, so a limit has to be set after the reset.
    m_session_left = std::numeric_limits<std::uint64_t>::max();
}

// Between calls m_frame holds less than a whole frame. With 480-sample frames and 100 held, 1000
// new samples give 380 to complete that frame, 480 sent on directly and 140 held.
void FrameResampler::emit_frames(std::span<const float> samples, std::vector<float>& full,
                                 const std::optional<recorder::ChunkSender>& session) {
    while (!samples.empty()) {
        if (m_frame.empty() && samples.size() >= frame_size) {
            // A whole frame at hand goes on without passing through the frame buffer.
            emit_frame(samples.first(frame_size), full, session);
            samples = samples.subspan(frame_size);
            continue;
        }
        const std::size_t take = std::min(samples.size(), frame_size - m_frame.size());
        m_frame.insert(m_frame.end(), samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(take));
        samples = samples.subspan(take);
        if (m_frame.size() == frame_size) {
            emit_frame(m_frame, full, session);
            m_frame.clear();
        }
    }
}

}  // namespace audio::resampler
