#include "updater/component/bundle_buffer.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <new>

#include "base/thread.hpp"

namespace updater::component {

namespace {

constexpr std::size_t huge_page_bytes = 2 * 1024 * 1024;
// The consumer gets the bytes in pieces of about this size: large enough that handing
// them over costs nothing against hashing them, small enough that the hash keeps pace
// with the download and little is left to hash when it ends.
constexpr std::size_t hand_over_bytes = 1024 * 1024;
// Without an announced length, the block starts at this size and doubles.
constexpr std::size_t first_capacity = 4 * 1024 * 1024;

// Asks the kernel to back `bytes` with huge pages when it faults them in. A large bundle
// otherwise costs a page fault for every 4 KiB written to fresh memory, which takes longer
// than receiving it over the loopback interface.
void prefer_huge_pages(void* bytes, std::size_t size) {
#ifdef MADV_HUGEPAGE
    const auto begin = (reinterpret_cast<std::uintptr_t>(bytes) + huge_page_bytes - 1) & ~(huge_page_bytes - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(bytes) + size) & ~(huge_page_bytes - 1);
    // Only a hint: without huge pages the memory works the same, only slower to fill.
    if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)bytes;
    (void)size;
#endif
}

}  // namespace

BundleBuffer::BundleBuffer(Consumer consumer)
    : m_consumer(std::move(consumer)), m_thread(base::start_thread("bundle-hash", [this] { consume(); })) {}

BundleBuffer::~BundleBuffer() { stop(); }

void BundleBuffer::expect(std::uint64_t length) {
    if (m_failure || length <= m_bytes.capacity() || length > m_bytes.max_size()) return;
    reserve(static_cast<std::size_t>(length));
    // Memory that cannot be had for the whole announced length at once may still be had
    // piece by piece; only a piece that finds no room is a failure.
    m_failure.reset();
}

void BundleBuffer::append(std::span<const std::uint8_t> piece) {
    if (m_failure || piece.empty()) return;
    if (piece.size() > m_bytes.capacity() - m_bytes.size()) {
        const std::size_t needed = m_bytes.size() + piece.size();
        reserve(std::max({needed, 2 * m_bytes.capacity(), first_capacity}));
        if (m_failure) return;
    }
    // The room is there, so this only copies: nothing is filled in first.
    m_bytes.insert(m_bytes.end(), piece.begin(), piece.end());
    if (m_bytes.size() - m_handed >= hand_over_bytes) hand_over();
}

std::expected<std::vector<std::uint8_t>, std::string> BundleBuffer::finish() {
    if (!m_failure) hand_over();
    wait_until_consumed();
    stop();
    if (m_failure) return std::unexpected(*m_failure);
    return std::move(m_bytes);
}

void BundleBuffer::reserve(std::size_t capacity) {
    // The consumer reads the block in place, so it must not move under it.
    wait_until_consumed();
    try {
        m_bytes.reserve(capacity);
    } catch (const std::exception& error) {
        m_failure = "the bundle does not fit in memory: " + std::string(error.what());
        return;
    }
    prefer_huge_pages(m_bytes.data(), m_bytes.capacity());
}

void BundleBuffer::hand_over() {
    if (m_bytes.size() == m_handed) return;
    const std::span<const std::uint8_t> piece(m_bytes.data() + m_handed, m_bytes.size() - m_handed);
    m_handed = m_bytes.size();
    std::lock_guard lock(m_mutex);
    m_waiting.push_back(piece);
    m_changed.notify_all();
}

void BundleBuffer::wait_until_consumed() {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return (m_waiting.empty() && !m_busy) || m_done; });
}

void BundleBuffer::stop() {
    if (!m_thread.joinable()) return;
    {
        std::lock_guard lock(m_mutex);
        m_done = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

void BundleBuffer::consume() {
    std::unique_lock lock(m_mutex);
    while (true) {
        m_changed.wait(lock, [this] { return !m_waiting.empty() || m_done; });
        if (m_done) return;
        const std::span<const std::uint8_t> piece = m_waiting.front();
        m_waiting.pop_front();
        m_busy = true;
        lock.unlock();
        m_consumer(piece);
        lock.lock();
        m_busy = false;
        m_changed.notify_all();
    }
}

}  // namespace updater::component
