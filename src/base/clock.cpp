#include "base/clock.hpp"

#include <algorithm>
#include <ctime>

#include "base/parker.hpp"

namespace base {

namespace {

class SystemClock final : public Clock {
public:
    std::chrono::system_clock::time_point now() const override { return std::chrono::system_clock::now(); }
    std::chrono::steady_clock::time_point steady_now() const override { return std::chrono::steady_clock::now(); }
};

}  // namespace

void Clock::park_until(Parker& parker, std::chrono::steady_clock::time_point deadline) const {
    parker.park_until(deadline);
}

const Clock& Clock::system() {
    static const SystemClock instance;
    return instance;
}

ManualClock::ManualClock(std::chrono::system_clock::time_point start) : m_now(start) {}

std::chrono::system_clock::time_point ManualClock::now() const {
    std::lock_guard lock(m_mutex);
    return m_now;
}

std::chrono::steady_clock::time_point ManualClock::steady_now() const {
    std::lock_guard lock(m_mutex);
    return m_steady;
}

void ManualClock::advance(std::chrono::nanoseconds by) {
    std::lock_guard lock(m_mutex);
    m_now += std::chrono::duration_cast<std::chrono::system_clock::duration>(by);
    m_steady += by;
    for (const Sleeper& sleeper : m_sleepers) sleeper.parker->unpark();
}

void ManualClock::set(std::chrono::system_clock::time_point to) {
    std::lock_guard lock(m_mutex);
    m_now = to;
}

void ManualClock::park_until(Parker& parker, std::chrono::steady_clock::time_point deadline) const {
    {
        std::lock_guard lock(m_mutex);
        if (m_steady >= deadline) return;
        m_sleepers.push_back({&parker, deadline});
    }
    m_sleepers_changed.notify_all();
    // An advance between the registration and this call has already unparked the
    // parker, so its wake-up is not lost.
    parker.park();
    {
        std::lock_guard lock(m_mutex);
        std::erase_if(m_sleepers, [&](const Sleeper& sleeper) { return sleeper.parker == &parker; });
    }
    m_sleepers_changed.notify_all();
}

bool ManualClock::await_sleeper(std::chrono::steady_clock::time_point deadline,
                                std::chrono::milliseconds limit) const {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    std::unique_lock lock(m_mutex);
    for (;;) {
        const bool asleep = std::any_of(m_sleepers.begin(), m_sleepers.end(), [&](const Sleeper& sleeper) {
            return sleeper.deadline == deadline && sleeper.parker->is_parked();
        });
        if (asleep) return true;
        if (std::chrono::steady_clock::now() >= give_up) return false;
        // A sleeper's move into the futex is not announced, so the wait looks again
        // every millisecond besides being woken by registrations.
        m_sleepers_changed.wait_for(lock, std::chrono::milliseconds(1));
    }
}

std::string format_utc_millis(std::chrono::system_clock::time_point at) {
    using namespace std::chrono;
    const auto millis = duration_cast<milliseconds>(at.time_since_epoch()).count();
    auto seconds = static_cast<std::time_t>(millis / 1000);
    auto rest = millis % 1000;
    if (rest < 0) {
        rest += 1000;
        seconds -= 1;
    }
    std::tm tm{};
    gmtime_r(&seconds, &tm);
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(rest));
    return buffer;
}

}  // namespace base
