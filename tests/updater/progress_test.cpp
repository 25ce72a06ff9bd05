// The progress count of a streamed bundle: what a chunk adds and when a report is due.

#include "updater/progress.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "support/case_name.hpp"

namespace updater_test {
namespace {

using namespace std::chrono_literals;
using updater::ChunkProgress;
using updater::ProgressReport;

// One step of a stream. The content length is given with every chunk, as on_chunk takes it each
// time, and an empty report means that none is due.
struct Chunk {
    std::chrono::milliseconds after;  // since the previous chunk (the first: since the start)
    std::size_t length;
    std::optional<std::uint64_t> content_length;
    std::optional<ProgressReport> report;
};

// The chunks of a case feed one ChunkProgress, so both the byte count and the time of the last
// report carry over from chunk to chunk.
struct ProgressCase {
    std::string name;
    std::vector<Chunk> chunks;
};

class ChunkReports : public ::testing::TestWithParam<ProgressCase> {};

TEST_P(ChunkReports, a_chunk_is_reported_first_and_then_only_150_ms_after_the_last_report) {
    base::ManualClock clock;
    ChunkProgress progress(clock);
    for (std::size_t i = 0; i < GetParam().chunks.size(); ++i) {
        const Chunk& chunk = GetParam().chunks[i];
        // Time moves before the chunk is counted, because after is the gap that precedes it.
        clock.advance(chunk.after);
        EXPECT_EQ(progress.on_chunk(chunk.length, chunk.content_length), chunk.report) << "chunk " << i;
    }
}

const std::uint64_t most = std::numeric_limits<std::uint64_t>::max();

// Unreported chunks still count: in the first case the report at 150 ms says 30, not 20. The wait
// then restarts from that report, so the chunk at 250 ms is silent and the one at 350 ms reports
// 50. With an announced length of 100, 80 + 80 = 160 is reported as 100, whereas a length of 0 is
// treated as unknown and leaves 140 as it is. With a 64-bit size_t the first chunk of the last
// case already fills the count, so later ones must leave it there instead of wrapping round.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChunkReports,
    ::testing::Values(
        ProgressCase{"the_first_chunk_and_those_150_ms_after_the_last_report",
                     {{0ms, 10, 100, ProgressReport{10, 100}},
                      {149ms, 10, 100, std::nullopt},
                      {1ms, 10, 100, ProgressReport{30, 100}},
                      {100ms, 10, 100, std::nullopt},
                      {100ms, 10, 100, ProgressReport{50, 100}}}},
        ProgressCase{"no_content_length_or_a_length_of_0_gives_no_total_and_no_clamp",
                     {{0ms, 70, std::nullopt, ProgressReport{70, std::nullopt}},
                      {150ms, 70, 0, ProgressReport{140, std::nullopt}}}},
        ProgressCase{"more_bytes_than_announced_are_reported_as_the_announced_length",
                     {{0ms, 80, 100, ProgressReport{80, 100}}, {150ms, 80, 100, ProgressReport{100, 100}}}},
        ProgressCase{"the_count_saturates_at_the_largest_64_bit_value",
                     {{0ms, std::numeric_limits<std::size_t>::max(), std::nullopt,
                       ProgressReport{std::numeric_limits<std::size_t>::max(), std::nullopt}},
                      {150ms, std::numeric_limits<std::size_t>::max(), std::nullopt, ProgressReport{most, std::nullopt}},
                      {150ms, 1, std::nullopt, ProgressReport{most, std::nullopt}}}}),
    test_support::case_name);

// A monotonic time that the test sets, backwards too.
class SetClock final : public base::Clock {
public:
    // A fixed value is enough, as the progress count is driven through steady_now() alone.
    std::chrono::system_clock::time_point now() const override { return {}; }
    std::chrono::steady_clock::time_point steady_now() const override { return at; }
    // Starts an hour in, so that the test can step back ten minutes and stay above zero.
    std::chrono::steady_clock::time_point at{1h};
};

TEST(ChunkProgressClock, a_clock_that_went_back_counts_as_no_time_passed) {
    SetClock clock;
    ChunkProgress progress(clock);
    ASSERT_TRUE(progress.on_chunk(1, std::nullopt).has_value());
    // The time is now earlier than the last report. The elapsed time must come out as zero: a
    // negative difference taken as unsigned would look like a very long wait and trigger a report.
    clock.at -= 10min;
    EXPECT_FALSE(progress.on_chunk(1, std::nullopt).has_value());
    // Lands 149 ms after the first report. Had the chunk during the step back moved the time of
    // the last report, more than ten minutes would seem to have passed and a report would be due
    // here.
    clock.at += 10min + 149ms;
    EXPECT_FALSE(progress.on_chunk(1, std::nullopt).has_value()) << "the last report is still the one before";
    clock.at += 1ms;
    // Exactly 150 ms is enough, and the count is 4 because the two silent chunks were added too.
    EXPECT_EQ(progress.on_chunk(1, std::nullopt), (ProgressReport{4, std::nullopt}));
}

// Called on the class without a clock or any chunks, so the closing report does not depend on the
// 150 ms wait or on what was counted before.
TEST(ChunkProgressFinal, the_final_report_gives_the_bundle_length_as_received_and_total) {
    EXPECT_EQ(ChunkProgress::final_report(12345), (ProgressReport{12345, 12345}));
}

}  // namespace
}  // namespace updater_test
