#pragma once
// A wake-up token for one waiting thread, the building block of the channels.
//
// unpark never blocks and takes no lock, so a real-time thread (an audio capture
// callback) may call it: it is one atomic exchange, plus a futex wake when the owner is
// asleep. A wake-up given while the owner is not parked is kept, so the owner's next
// park returns at once; wake-ups do not accumulate beyond one.

#include <atomic>
#include <chrono>
#include <cstdint>

namespace base {

class Parker final {
public:
    Parker() = default;
    Parker(const Parker&) = delete;
    Parker& operator=(const Parker&) = delete;

    // Blocks until unparked, consuming the wake-up. Only the owning thread calls it. May
    // return without a wake-up; callers recheck what they wait for.
    void park();
    // Like park, and returns when the steady clock reaches `deadline` at the latest.
    void park_until(std::chrono::steady_clock::time_point deadline);
    // Wakes the owner, or makes its next park return at once. Safe from any thread.
    void unpark();

    // Whether the owner is asleep in park and nothing has woken it since: it has looked
    // at everything it waits for that was sent before this moment. For test clocks.
    bool is_parked() const { return m_state.load() == kParked; }

private:
    static constexpr std::uint32_t kEmpty = 0;
    static constexpr std::uint32_t kNotified = 1;
    static constexpr std::uint32_t kParked = 2;

    // Consumes a wake-up, or sleeps until one comes or `deadline` (when given) passes.
    void wait(const std::chrono::steady_clock::time_point* deadline);

    std::atomic<std::uint32_t> m_state{kEmpty};
};

}  // namespace base
