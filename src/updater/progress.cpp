#include "updater/progress.hpp"

#include <algorithm>
#include <limits>

#include "updater/component/updater.hpp"

namespace updater {

std::optional<ProgressReport> ChunkProgress::on_chunk(std::size_t length, std::optional<std::uint64_t> content_length) {
    constexpr std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
    m_received = length > most - m_received ? most : m_received + length;

    const auto now = m_clock->steady_now();
    if (m_last_report) {
        const auto elapsed = now > *m_last_report ? now - *m_last_report : std::chrono::steady_clock::duration::zero();
        if (elapsed < progress_interval) return std::nullopt;
    }
    m_last_report = now;

    std::optional<std::uint64_t> total;
    if (content_length && *content_length > 0) total = content_length;
    return ProgressReport{total ? std::min(m_received, *total) : m_received, total};
}

std::expected<std::vector<std::uint8_t>, std::string> download_with_progress(
    const component::Release& release, const base::Clock& clock,
    const std::function<void(const ProgressReport&)>& report) {
    ChunkProgress progress(clock);
    auto bytes = component::download(
        release,
        [&](std::size_t length, std::optional<std::uint64_t> content_length) {
            if (auto due = progress.on_chunk(length, content_length)) report(*due);
        },
        [] {});
    if (bytes) report(ChunkProgress::final_report(bytes->size()));
    return bytes;
}

}  // namespace updater
