#include "base/parker.hpp"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace base {

namespace {

// The futex word is the atomic's own storage, which std::atomic<std::uint32_t> keeps
// as a plain 32-bit value.
std::uint32_t* futex_word(std::atomic<std::uint32_t>& state) { return reinterpret_cast<std::uint32_t*>(&state); }

// Sleeps while the word holds `expected`, until woken or until `deadline` on the monotonic
// clock (which the steady clock reads). Returns early on signals and spurious wake-ups.
void futex_wait(std::atomic<std::uint32_t>& state, std::uint32_t expected,
                const std::chrono::steady_clock::time_point* deadline) {
    if (deadline == nullptr) {
        ::syscall(SYS_futex, futex_word(state), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
        return;
    }
    const auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline->time_since_epoch());
    if (since_epoch.count() <= 0) return;
    timespec at{};
    at.tv_sec = static_cast<time_t>(since_epoch.count() / 1'000'000'000);
    at.tv_nsec = static_cast<long>(since_epoch.count() % 1'000'000'000);
    ::syscall(SYS_futex, futex_word(state), FUTEX_WAIT_BITSET_PRIVATE, expected, &at, nullptr,
              FUTEX_BITSET_MATCH_ANY);
}

}  // namespace

void Parker::park() { wait(nullptr); }

void Parker::park_until(std::chrono::steady_clock::time_point deadline) { wait(&deadline); }

void Parker::wait(const std::chrono::steady_clock::time_point* deadline) {
    std::uint32_t expected = kNotified;
    if (m_state.compare_exchange_strong(expected, kEmpty)) return;
    // Only the owner moves the state away from kNotified, so it is kEmpty here unless an
    // unpark comes in right now; then that wake-up is taken instead of sleeping.
    expected = kEmpty;
    if (!m_state.compare_exchange_strong(expected, kParked)) {
        m_state.store(kEmpty);
        return;
    }
    for (;;) {
        futex_wait(m_state, kParked, deadline);
        expected = kNotified;
        if (m_state.compare_exchange_strong(expected, kEmpty)) return;
        if (deadline != nullptr && std::chrono::steady_clock::now() >= *deadline) {
            // A wake-up that arrives together with the deadline is consumed too: the
            // caller looks at what it waits for either way.
            m_state.store(kEmpty);
            return;
        }
    }
}

void Parker::unpark() {
    if (m_state.exchange(kNotified) == kParked) {
        ::syscall(SYS_futex, futex_word(m_state), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
    }
}

}  // namespace base
