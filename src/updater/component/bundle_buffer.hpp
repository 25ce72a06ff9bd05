#pragma once
// The bundle as it arrives: the bytes go once into one block of memory, sized from the
// length the server announced, and are handed in order to a consumer (the signature's
// hash) on a thread of the buffer's own, in place, while the next bytes arrive. When the
// download ends the block is the bundle; nothing is copied again.
//
// The block grows only when the server announced no length or sends more than it
// announced; before it moves, the consumer is let finish what it was given.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace updater::component {

class BundleBuffer final {
public:
    // Receives the bytes in order, in pieces, on the buffer's thread; never two at once.
    using Consumer = std::function<void(std::span<const std::uint8_t>)>;

    // Starts the consumer's thread. Aborts the program (as an internal error) when no
    // thread can be started.
    explicit BundleBuffer(Consumer consumer);
    // Stops the consumer's thread; bytes not yet consumed are then dropped.
    ~BundleBuffer();

    BundleBuffer(const BundleBuffer&) = delete;
    BundleBuffer& operator=(const BundleBuffer&) = delete;

    // Makes room for `length` bytes in all: the length the server announced. A length
    // that memory cannot hold at once is not an error: the block then grows as the bytes
    // arrive. Caller's thread, before or between appends.
    void expect(std::uint64_t length);

    // Keeps `piece` after the bytes before it. Once memory has failed to hold the bundle,
    // further pieces are dropped and finish() reports it. Caller's thread.
    void append(std::span<const std::uint8_t> piece);

    // Waits until the consumer has had every byte, stops its thread and gives the bytes,
    // or the error when memory could not hold them. Call once.
    [[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> finish();

private:
    void reserve(std::size_t capacity);
    void hand_over();
    void wait_until_consumed();
    void stop();
    void consume();

    Consumer m_consumer;
    std::vector<std::uint8_t> m_bytes;  // written by the caller's thread only
    std::size_t m_handed = 0;           // bytes handed to the consumer so far
    std::optional<std::string> m_failure;

    std::mutex m_mutex;  // guards the fields below
    std::condition_variable m_changed;
    // Handed over, not yet consumed. The block does not move while any is waiting.
    std::deque<std::span<const std::uint8_t>> m_waiting;
    bool m_busy = false;  // the consumer is working on a piece
    bool m_done = false;

    std::thread m_thread;  // last, so that it starts after everything it uses
};

}  // namespace updater::component
