#pragma once
// The progress count of one streamed bundle, shared by the download and the install:
// what each chunk adds, and when a report is due.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "updater/component/release.hpp"

namespace updater {

// Reports of one download are at least this far apart, except the final one.
inline constexpr std::chrono::milliseconds progress_interval{150};

struct ProgressReport {
    std::uint64_t received = 0;
    std::optional<std::uint64_t> total;

    bool operator==(const ProgressReport&) const = default;
};

// Counts the chunks of one download. Not thread-safe: the chunk callback of one download
// runs on one thread at a time.
class ChunkProgress final {
public:
    // `clock` gives the monotonic time of each chunk; it must outlive the count.
    explicit ChunkProgress(const base::Clock& clock) : m_clock(&clock) {}

    // Adds the chunk's length (saturating) and reads the clock once. Gives the report to
    // send when none was sent yet or at least progress_interval has passed since the last
    // one (a clock that went back counts as no time passed); none otherwise. The total is
    // the content length when the response gave one other than 0, and the received count
    // reported is then never larger than it.
    [[nodiscard]] std::optional<ProgressReport> on_chunk(std::size_t length, std::optional<std::uint64_t> content_length);

    // The report after the whole bundle arrived, whatever the time: received and total
    // are both its length.
    [[nodiscard]] static ProgressReport final_report(std::uint64_t bundle_length) {
        return ProgressReport{bundle_length, bundle_length};
    }

private:
    const base::Clock* m_clock;
    std::optional<std::chrono::steady_clock::time_point> m_last_report;
    std::uint64_t m_received = 0;
};

// Downloads and verifies the release's bundle (component::download) and reports its
// progress through `report`: whenever ChunkProgress on `clock` has a report due, and the
// final report once the whole bundle arrived and was verified. The error is the
// component's text. Blocks its caller.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> download_with_progress(
    const component::Release& release, const base::Clock& clock,
    const std::function<void(const ProgressReport&)>& report);

}  // namespace updater
