// The download's buffer: bytes kept once, in order, and handed in order to a consumer on a
// thread of its own, whatever length was announced for them.

#include "updater/component/bundle_buffer.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "fixtures.hpp"

namespace updater::component {
namespace {

struct BufferCase {
    std::string name;
    std::optional<std::uint64_t> announced;  // none: no length was announced
    std::size_t size = 0;
};

// Half a terabyte: refused where memory is not promised beyond what there is.
constexpr std::uint64_t huge_length = std::uint64_t{1} << 39;

// The sanitizers' allocators report a failed allocation and end the process rather than
// throw std::bad_alloc.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool allocator_ends_the_process_when_memory_runs_out = true;
#else
constexpr bool allocator_ends_the_process_when_memory_runs_out = false;
#endif

class BundleBufferKeeps : public testing::TestWithParam<BufferCase> {};

TEST_P(BundleBufferKeeps, every_byte_once_in_order_and_the_consumer_sees_the_same_off_the_callers_thread) {
    const BufferCase& c = GetParam();
    if (c.announced && *c.announced >= huge_length && allocator_ends_the_process_when_memory_runs_out) {
        GTEST_SKIP() << "this build's allocator ends the process instead of failing the allocation";
    }
    const std::vector<std::uint8_t> bytes = updater_test::random_bytes(c.size, 5);
    std::mutex mutex;
    std::vector<std::uint8_t> consumed;
    std::vector<std::thread::id> consumers;
    BundleBuffer buffer([&](std::span<const std::uint8_t> piece) {
        std::lock_guard lock(mutex);
        consumed.insert(consumed.end(), piece.begin(), piece.end());
        consumers.push_back(std::this_thread::get_id());
    });
    if (c.announced) buffer.expect(*c.announced);
    // Pieces of odd sizes, as a transport hands them on.
    for (std::size_t at = 0, piece = 1; at < bytes.size(); at += piece, piece = piece * 3 % 700'001 + 1) {
        buffer.append(std::span(bytes).subspan(at, std::min(piece, bytes.size() - at)));
    }
    auto kept = buffer.finish();
    ASSERT_TRUE(kept.has_value()) << kept.error();
    EXPECT_TRUE(*kept == bytes);
    std::lock_guard lock(mutex);
    EXPECT_TRUE(consumed == bytes);
    for (const auto& id : consumers) EXPECT_NE(id, std::this_thread::get_id());
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, BundleBufferKeeps,
    testing::Values(BufferCase{"the_announced_length", 6 * 1024 * 1024 + 3, 6 * 1024 * 1024 + 3},
                    BufferCase{"more_than_announced", 1000, 9 * 1024 * 1024 + 7},
                    BufferCase{"less_than_announced", 8 * 1024 * 1024, 3 * 1024 * 1024 + 1},
                    BufferCase{"no_announced_length", std::nullopt, 17 * 1024 * 1024 + 11},
                    // When the announced length is refused, the block grows as the
                    // bytes come.
                    BufferCase{"a_length_memory_may_not_hold", huge_length, 2 * 1024 * 1024 + 9},
                    BufferCase{"nothing", std::nullopt, 0}),
    [](const auto& p) { return p.param.name; });

}  // namespace
}  // namespace updater::component
