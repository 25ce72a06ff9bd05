/*
 * Checks how mono samples at a device's rate become a 16 kHz recording, delivered as a full copy
 * and as session chunks of 480 samples. Input is pushed in device-sized blocks, the resampler
 * takes it in blocks of 1024, and a flush pads the end until the output has the length owed for
 * the input. Some tests use libsoxr and check lengths and alignment; others plug in a resampler
 * that numbers its output, so the position of each sample can be read from its value. Reset must
 * return all this state to the beginning before the next recording.
 */
#include "audio/resampler.hpp"

#include <cmath>
#include <numeric>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/case_name.hpp"

namespace {

using audio::recorder::AudioChunk;
using audio::resampler::BlockResampler;
using audio::resampler::BlockResamplerResult;
using audio::resampler::FrameResampler;

// A recording in progress: the full copy and the session's channel.
struct Recording {
    std::vector<float> full;
    std::optional<audio::recorder::ChunkSender> session;
    // Optional so that a test can destroy the receiving end and let sends fail.
    std::optional<base::channel::Receiver<AudioChunk>> receiver;

    Recording() {
        auto [sender, chunk_receiver] = base::channel::unbounded<AudioChunk>();
        session.emplace(std::move(sender));
        receiver.emplace(std::move(chunk_receiver));
    }

    // Takes the chunks out of the channel, so a later call returns only what was sent in between.
    // Several tests use this to separate the output of a push from that of a flush.
    std::vector<AudioChunk> chunks() {
        std::vector<AudioChunk> received;
        while (auto chunk = receiver->try_receive()) received.push_back(std::move(*chunk));
        return received;
    }
};

std::vector<std::size_t> sizes(const std::vector<AudioChunk>& chunks) {
    std::vector<std::size_t> result;
    for (const auto& chunk : chunks) result.push_back(chunk.size());
    return result;
}

std::vector<float> joined(const std::vector<AudioChunk>& chunks) {
    std::vector<float> result;
    for (const auto& chunk : chunks) result.insert(result.end(), chunk.begin(), chunk.end());
    return result;
}

std::vector<float> sine(std::size_t count, std::uint64_t rate) {
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i) {
        // The phase is computed afresh from the index in double precision, so no rounding error
        // builds up along the signal.
        samples[i] = 0.5f * static_cast<float>(std::sin(2.0 * M_PI * 440.0 * static_cast<double>(i) / static_cast<double>(rate)));
    }
    return samples;
}

// Feeds `samples` in device-sized blocks.
void push_in_blocks(FrameResampler& resampler, const std::vector<float>& samples, std::size_t block,
                    Recording& recording) {
    for (std::size_t at = 0; at < samples.size(); at += block) {
        // The last block may be shorter: 1000 samples in blocks of 300 arrive as 300, 300, 300 and
        // 100.
        const std::size_t length = std::min(block, samples.size() - at);
        resampler.push(std::span(samples).subspan(at, length), recording.full, recording.session);
    }
}

// A resampler that halves the rate by giving every other call's worth of numbered
// samples: each block of 1024 yields `per_block` consecutive numbers, after a reported
// delay. It checks that it only ever gets whole blocks.
class CountingResampler final : public BlockResampler {
public:
    CountingResampler(std::size_t per_block, std::uint64_t delay, int* calls)
        : m_per_block(per_block), m_delay(delay), m_calls(calls) {}
    std::size_t input_block_size() const override { return 1024; }
    std::uint64_t output_delay() const override { return m_delay; }
    // The returned span points into m_output and is valid only until the next call, which
    // overwrites it.
    std::span<const float> process(std::span<const float> block) override {
        EXPECT_EQ(block.size(), 1024u);
        if (m_calls) ++*m_calls;
        m_output.resize(m_per_block);
        // The count runs on across calls, so a sample's value is its position in the whole output.
        // A float holds these small integers exactly.
        for (float& sample : m_output) sample = static_cast<float>(m_next++);
        return m_output;
    }
    void reset() override { m_next = 0; }

private:
    std::size_t m_per_block;
    std::uint64_t m_delay;
    // Borrowed from the test and may be null; the counter must outlive the resampler.
    int* m_calls;
    std::uint64_t m_next = 0;
    std::vector<float> m_output;
};

audio::resampler::BlockResamplerFactory counting(std::size_t per_block, std::uint64_t delay, int* calls = nullptr) {
    // The requested rates and block size are ignored, so the caller must choose a matching pair:
    // 512 samples for each 1024 fit an input rate of 32000.
    return [=](std::uint64_t, std::uint64_t, std::size_t) -> BlockResamplerResult {
        return std::make_unique<CountingResampler>(per_block, delay, calls);
    };
}

TEST(FrameResampler, input_at_16_khz_passes_through_unchanged_in_frames_of_480_and_a_flushed_rest_of_40) {
    auto resampler = FrameResampler::create(16000);
    ASSERT_TRUE(resampler);
    Recording recording;
    const std::vector<float> input = sine(1000, 16000);
    push_in_blocks(*resampler, input, 300, recording);
    // The 40 samples left after two frames stay inside the resampler until the flush, since a push
    // sends only full frames.
    EXPECT_EQ(sizes(recording.chunks()), (std::vector<std::size_t>{480, 480}));
    resampler->flush(recording.full, recording.session);
    EXPECT_EQ(sizes(recording.chunks()), (std::vector<std::size_t>{40}));
    EXPECT_EQ(recording.full, input);
}

TEST(FrameResampler, a_limited_session_gets_frames_up_to_the_limit_and_the_full_copy_keeps_everything) {
    auto resampler = FrameResampler::create(16000);
    ASSERT_TRUE(resampler);
    // The limit counts output samples: 480 + 480 + 40 = 1000. The other 500 samples go to the full
    // copy alone.
    resampler->limit_session(1000);
    Recording recording;
    const std::vector<float> input = sine(1500, 16000);
    push_in_blocks(*resampler, input, 300, recording);
    resampler->flush(recording.full, recording.session);
    EXPECT_EQ(sizes(recording.chunks()), (std::vector<std::size_t>{480, 480, 40}));
    EXPECT_EQ(recording.full, input);
    // A reset lifts the limit for the next recording.
    resampler->reset();
    push_in_blocks(*resampler, input, 300, recording);
    // There was no flush this time, so the 1500 samples give three full frames and the remaining
    // 60 are still held back.
    EXPECT_EQ(sizes(recording.chunks()), (std::vector<std::size_t>{480, 480, 480}));
}

TEST(FrameResampler, one_second_at_44_1_khz_gives_exactly_16000_samples_as_33_frames_and_one_of_160) {
    auto resampler = FrameResampler::create(44100);
    ASSERT_TRUE(resampler) << resampler.error();
    Recording recording;
    // Blocks of 441 samples are 10 ms each and do not divide 1024, so the resampler's input blocks
    // regularly span two pushes.
    push_in_blocks(*resampler, sine(44100, 44100), 441, recording);
    resampler->flush(recording.full, recording.session);
    const std::vector<AudioChunk> chunks = recording.chunks();
    std::vector<std::size_t> expected(33, 480);
    // 33 frames of 480 make 15840 samples, which leaves 160 of the 16000.
    expected.push_back(160);
    EXPECT_EQ(sizes(chunks), expected);
    EXPECT_EQ(recording.full.size(), 16000u);
    EXPECT_EQ(joined(chunks), recording.full);
}

TEST(FrameResampler, libsoxr_output_is_aligned_with_the_input) {
    // An impulse half a second in comes out half a second in at 16 kHz.
    auto resampler = FrameResampler::create(48000);
    ASSERT_TRUE(resampler);
    Recording recording;
    std::vector<float> input(48000, 0.0f);
    // Sample 24000 at 48 kHz lies at 0.5 s, which is index 8000 at 16 kHz. A delay that was not
    // compensated would move the peak to a later index.
    input[24000] = 1.0f;
    push_in_blocks(*resampler, input, 480, recording);
    resampler->flush(recording.full, recording.session);
    ASSERT_EQ(recording.full.size(), 16000u);
    const auto peak = std::max_element(recording.full.begin(), recording.full.end()) - recording.full.begin();
    EXPECT_EQ(peak, 8000);
}

TEST(FrameResampler, a_thousand_samples_at_48_khz_give_333) {
    auto resampler = FrameResampler::create(48000);
    ASSERT_TRUE(resampler);
    Recording recording;
    // 1000 samples do not fill a block of 1024, so all the output comes from the flush. 1000 / 3
    // is 333.3, rounded to 333.
    push_in_blocks(*resampler, sine(1000, 48000), 1000, recording);
    resampler->flush(recording.full, recording.session);
    EXPECT_EQ(recording.full.size(), 333u);
    EXPECT_EQ(sizes(recording.chunks()), (std::vector<std::size_t>{333}));
}

struct OwedCase {
    std::string name;
    std::uint64_t total_in;
    std::uint64_t in_rate;
    std::uint64_t owed;
};

void PrintTo(const OwedCase& c, std::ostream* os) { *os << c.name; }

class OwedCount : public testing::TestWithParam<OwedCase> {};

TEST_P(OwedCount, rounds_to_the_nearest_with_halves_up) {
    EXPECT_EQ(audio::resampler::owed_samples(GetParam().total_in, GetParam().in_rate), GetParam().owed);
}

// The count is total_in * 16000 / in_rate: one sample at 32 kHz is 0.5 and rounds up to 1, three
// are 1.5 and give 2. For the huge case, 2^60 / 3 ends in a third, which is rounded down.
INSTANTIATE_TEST_SUITE_P(
    Counts, OwedCount,
    testing::Values(OwedCase{"one_sample_at_32_khz_owes_one", 1, 32000, 1},
                    OwedCase{"three_samples_at_32_khz_owe_two", 3, 32000, 2},
                    OwedCase{"a_thousand_at_48_khz_owe_333", 1000, 48000, 333},
                    OwedCase{"a_second_at_44_1_khz_owes_16000", 44100, 44100, 16000},
                    OwedCase{"at_16_khz_the_count_is_the_input", 123457, 16000, 123457},
                    OwedCase{"nothing_owes_nothing", 0, 48000, 0},
                    // 16000 * 2^60 does not fit 64 bits; the product is taken wider.
                    OwedCase{"huge_counts_do_not_overflow", std::uint64_t{1} << 60, 48000, 384307168202282325u}),
    test_support::case_name);

TEST(FrameResampler, the_resamplers_delay_is_skipped_even_when_longer_than_one_calls_output) {
    auto resampler = FrameResampler::create(32000, counting(512, 700));
    ASSERT_TRUE(resampler);
    Recording recording;
    // The four blocks give 4 * 512 = 2048 numbers. Skipping 700 uses up the whole first output and
    // 188 of the second, leaving 1348, so the flush must feed padding until the owed 2048 are
    // reached.
    push_in_blocks(*resampler, std::vector<float>(4096, 0.25f), 1000, recording);
    resampler->flush(recording.full, recording.session);
    ASSERT_EQ(recording.full.size(), 2048u);
    std::vector<float> expected(2048);
    // The first number kept is 700, and the sequence has to continue without a gap through the
    // padded blocks.
    std::iota(expected.begin(), expected.end(), 700.0f);
    EXPECT_EQ(recording.full, expected);
}

TEST(FrameResampler, a_reset_brings_the_delay_back_and_forgets_the_counts) {
    auto resampler = FrameResampler::create(32000, counting(512, 100));
    ASSERT_TRUE(resampler);
    Recording first;
    // 3000 samples are two whole blocks and 952 left waiting for a third; the reset has to discard
    // those as well.
    push_in_blocks(*resampler, std::vector<float>(3000, 0.0f), 3000, first);
    resampler->reset();
    EXPECT_EQ(resampler->total_in(), 0u);
    EXPECT_EQ(resampler->emitted(), 0u);

    Recording second;
    push_in_blocks(*resampler, std::vector<float>(2048, 0.0f), 2048, second);
    resampler->flush(second.full, second.session);
    ASSERT_EQ(second.full.size(), 1024u);
    // Numbering starts again at 0 and 100 samples are skipped again. A value of 0 would mean that
    // the delay was forgotten after the reset.
    EXPECT_EQ(second.full.front(), 100.0f);
}

TEST(FrameResampler, a_flush_right_after_a_reset_emits_nothing) {
    auto resampler = FrameResampler::create(44100);
    ASSERT_TRUE(resampler);
    Recording recording;
    push_in_blocks(*resampler, sine(5000, 44100), 512, recording);
    // Calling chunks() also empties the channel, so the last check sees only what the flush sent.
    const std::size_t sent = recording.chunks().size();
    EXPECT_GT(sent, 0u);
    resampler->reset();
    std::vector<float> full;
    resampler->flush(full, recording.session);
    EXPECT_TRUE(full.empty());
    EXPECT_TRUE(recording.chunks().empty());
}

TEST(FrameResampler, zero_length_blocks_change_nothing) {
    auto resampler = FrameResampler::create(48000);
    ASSERT_TRUE(resampler);
    Recording recording;
    resampler->push({}, recording.full, recording.session);
    // The step behind push is called directly too, since a resampler may return an empty output
    // for a block.
    resampler->emit_frames({}, recording.full, recording.session);
    EXPECT_EQ(resampler->total_in(), 0u);
    resampler->flush(recording.full, recording.session);
    EXPECT_TRUE(recording.full.empty());
    EXPECT_TRUE(recording.chunks().empty());
}

TEST(FrameResampler, the_flush_gives_up_on_a_resampler_that_returns_nothing) {
    int calls = 0;
    auto resampler = FrameResampler::create(32000, counting(0, 0, &calls));
    ASSERT_TRUE(resampler);
    Recording recording;
    push_in_blocks(*resampler, std::vector<float>(1500, 0.1f), 1500, recording);
    // 1500 samples at 32 kHz owe 750, which this resampler never supplies, so the flush needs a
    // bound to end at all. One second is 32000 / 1024 = 31.25 blocks, rounded up to 32.
    resampler->flush(recording.full, recording.session);
    EXPECT_TRUE(recording.full.empty());
    // One real block, then padding worth a second of input (32 blocks of 1024).
    EXPECT_EQ(calls, 1 + 32);
}

TEST(FrameResampler, frames_still_reach_the_full_copy_when_the_session_has_gone) {
    auto resampler = FrameResampler::create(16000);
    ASSERT_TRUE(resampler);
    Recording recording;
    // With the receiver gone each send fails, yet that must not cost the full copy any samples.
    recording.receiver.reset();
    push_in_blocks(*resampler, sine(1000, 16000), 1000, recording);
    resampler->flush(recording.full, recording.session);
    EXPECT_EQ(recording.full.size(), 1000u);
}

TEST(FrameResampler, creation_fails_with_the_resamplers_error_and_for_a_rate_of_zero) {
    // The factory's error text has to come back unchanged, without a prefix.
    auto refused = FrameResampler::create(44100, [](std::uint64_t, std::uint64_t, std::size_t) -> BlockResamplerResult {
        return std::unexpected("no such rate");
    });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "no such rate");
    EXPECT_FALSE(FrameResampler::create(0));
}

TEST(FrameResampler, libsoxr_takes_blocks_of_1024_and_reports_its_delay) {
    auto soxr = audio::resampler::make_soxr_resampler(48000, 16000, 1024);
    ASSERT_TRUE(soxr) << soxr.error();
    EXPECT_EQ((*soxr)->input_block_size(), 1024u);
    // The delay is 0 because libsoxr compensates for its filter itself, so nothing must be
    // skipped; the impulse test above confirms the alignment.
    EXPECT_EQ((*soxr)->output_delay(), 0u);
    auto created = FrameResampler::create(48000);
    ASSERT_TRUE(created);
    EXPECT_EQ(created->chunk_size(), 1024u);
}

}  // namespace
