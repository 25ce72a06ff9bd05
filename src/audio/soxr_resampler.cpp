// The production block resampler on libsoxr.

#include <cmath>
#include <vector>

#include "audio/resampler.hpp"
#include "audio/soxr_functions.hpp"

namespace audio::resampler {

namespace {

// Converts mono float audio between two rates through libsoxr. The factory below fetches the
// function table, creates a libsoxr handle and passes it to this class, which owns it and deletes
// it on destruction. Each process call feeds the handle and returns a view into one reused buffer,
// which the next call overwrites. The handle carries signal history from block to block until
// reset clears it.
class SoxrResampler final : public BlockResampler {
public:
    SoxrResampler(const SoxrFunctions& functions, soxr_t soxr, std::size_t block_size, double ratio)
        : m_functions(functions), m_soxr(soxr), m_block_size(block_size), m_ratio(ratio),
          m_output(room_for(block_size)) {}
    ~SoxrResampler() override { m_functions.delete_resampler(m_soxr); }
    SoxrResampler(const SoxrResampler&) = delete;
    SoxrResampler& operator=(const SoxrResampler&) = delete;

    std::size_t input_block_size() const override { return m_block_size; }

    // libsoxr reports a fractional count of output samples, rounded here to the nearest: 2.5
    // becomes 3. Zero or less gives 0, since a negative value must not reach the unsigned cast.
    std::uint64_t output_delay() const override {
        const double delay = m_functions.delay(m_soxr);
        return delay > 0 ? static_cast<std::uint64_t>(std::llround(delay)) : 0;
    }

    std::span<const float> process(std::span<const float> block) override {
        // libsoxr may take less than the whole block when the output room runs short, so
        // it is called until the block is used up, growing the room as needed.
        std::size_t filled = 0;
        std::size_t consumed = 0;
        while (consumed < block.size()) {
            const std::size_t room = room_for(block.size() - consumed);
            // Growing may move the buffer but keeps the first `filled` samples, so its data
            // pointer is taken afresh for each call.
            if (m_output.size() < filled + room) m_output.resize(filled + room);
            std::size_t taken = 0;
            std::size_t given = 0;
            const soxr_error_t error =
                m_functions.process(m_soxr, block.data() + consumed, block.size() - consumed, &taken,
                                    m_output.data() + filled, m_output.size() - filled, &given);
            consumed += taken;
            filled += given;
            // A call that neither takes nor gives anything would repeat forever. After an error,
            // too, the samples gathered so far are returned.
            if (error != nullptr || (taken == 0 && given == 0)) break;
        }
        return {m_output.data(), filled};
    }

    void reset() override { m_functions.clear(m_soxr); }

private:
    // Output room for `input` samples: what the rate ratio gives, with a margin for the
    // resampler's uneven delivery.
    std::size_t room_for(std::size_t input) const {
        // For 1024 samples from 48000 to 16000 Hz: 341.33 rounds up to 342, plus 64 makes 406.
        return static_cast<std::size_t>(std::ceil(static_cast<double>(input) * m_ratio)) + 64;
    }

    // Refers to the static table behind soxr_functions, so it is not owned here.
    const SoxrFunctions& m_functions;
    soxr_t m_soxr;
    std::size_t m_block_size;
    double m_ratio;
    std::vector<float> m_output;
};

}  // namespace

BlockResamplerResult make_soxr_resampler(std::uint64_t in_rate, std::uint64_t out_rate, std::size_t block_size) {
    const auto loaded = soxr_functions();
    if (!loaded) return std::unexpected(loaded.error());
    const SoxrFunctions& soxr_library = **loaded;
    soxr_error_t error = nullptr;
    const soxr_io_spec_t io = soxr_library.io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_library.quality_spec(SOXR_HQ, 0);
    const soxr_runtime_spec_t runtime = soxr_library.runtime_spec(1);
    soxr_t soxr = soxr_library.create(static_cast<double>(in_rate), static_cast<double>(out_rate), 1, &error, &io,
                                      &quality, &runtime);
    if (soxr == nullptr || error != nullptr) {
        // No resampler object owns the handle yet, so it is freed here.
        if (soxr != nullptr) soxr_library.delete_resampler(soxr);
        return std::unexpected(std::string(soxr_strerror(error)));
    }
    const double ratio = static_cast<double>(out_rate) / static_cast<double>(in_rate);
    return std::make_unique<SoxrResampler>(soxr_library, soxr, block_size, ratio);
}

}  // namespace audio::resampler
