/*
 * Supplies real time and hand-driven time, with sleeps to match. A manual clock keeps its two
 * times and a list of parked threads under one mutex; advancing it unparks them, and their callers
 * then judge their own deadlines. The sleepers wait on a condition variable and compare a
 * generation counter, raised by wake_all, with the value seen on entry. The manual sleeper reads
 * its clock while holding its own mutex, so the lock order is sleeper, then clock.
 */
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
    // Never destroyed: detached threads may still read the time while the process exits.
    static const SystemClock* instance = new SystemClock();
    return *instance;
}

// The aliasing constructor joins an empty owner to the clock's address: the pointer is not null,
// its use count is 0, and dropping it deletes nothing.
std::shared_ptr<const Clock> Clock::shared_system() {
    // Shares nothing: the system clock lives as long as the process.
    return std::shared_ptr<const Clock>(std::shared_ptr<const Clock>(), &system());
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
    // Unparking under the mutex keeps each parker pointer valid, since a sleeper needs the same
    // mutex to remove its entry before park_until returns.
    for (const Sleeper& sleeper : m_sleepers) sleeper.parker->unpark();
}

// Moves the system time alone, backwards too. Deadlines are steady times, so nobody is woken.
void ManualClock::set(std::chrono::system_clock::time_point to) {
    std::lock_guard lock(m_mutex);
    m_now = to;
}

void ManualClock::park_until(Parker& parker, std::chrono::steady_clock::time_point deadline) const {
    {
        std::lock_guard lock(m_mutex);
        // The check and the registration share one lock: an advance comes either before them and
        // is seen here, or after them and finds the entry to unpark.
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

void RealSleeper::sleep_for(std::chrono::nanoseconds duration) {
    std::unique_lock lock(m_mutex);
    const std::uint64_t generation = m_generation;
    // A counter needs no reset, as a flag would: a sleeper that entered at 4 ends when it sees 5,
    // while one that enters at 5 sleeps on.
    m_wake.wait_for(lock, duration, [&] { return m_generation != generation; });
}

void RealSleeper::wake_all() {
    {
        std::lock_guard lock(m_mutex);
        ++m_generation;
    }
    m_wake.notify_all();
}

RealSleeper& RealSleeper::shared() {
    static RealSleeper* instance = new RealSleeper();  // never destroyed: detached threads may sleep on it
    return *instance;
}

ManualSleeper::ManualSleeper(std::shared_ptr<ManualClock> clock, std::chrono::milliseconds recheck)
    : m_clock(std::move(clock)), m_recheck(recheck) {}

void ManualSleeper::sleep_for(std::chrono::nanoseconds duration) {
    if (duration <= std::chrono::nanoseconds::zero()) return;
    std::unique_lock lock(m_mutex);
    const Sleep sleep{duration, m_clock->steady_now() + duration};
    const std::uint64_t generation = m_generation;
    // The list points at this stack object, so the entry has to be erased, under the lock, before
    // the function returns.
    m_sleeps.push_back(&sleep);
    m_changed.notify_all();
    // With a duration of 100 ms, a recheck of 2 ms and a clock at rest, this ends after about 2 ms
    // of real time, and the caller still has 100 ms to go.
    m_changed.wait_for(lock, m_recheck,
                       [&] { return m_generation != generation || m_clock->steady_now() >= sleep.end; });
    std::erase(m_sleeps, &sleep);
    m_changed.notify_all();
}

void ManualSleeper::wake_all() {
    {
        std::lock_guard lock(m_mutex);
        ++m_generation;
    }
    m_changed.notify_all();
}

void ManualSleeper::advance(std::chrono::nanoseconds by) {
    m_clock->advance(by);
    // Taking the lock orders the change before any sleeper's next look at the clock.
    { std::lock_guard lock(m_mutex); }
    m_changed.notify_all();
}

void ManualSleeper::advance_to(std::chrono::steady_clock::time_point at) {
    const auto now = m_clock->steady_now();
    if (at > now) advance(at - now);
}

bool ManualSleeper::wait_for_sleep_until(std::chrono::steady_clock::time_point end, std::chrono::milliseconds limit) {
    return wait_for([&](const Sleep& sleep) { return sleep.end == end; }, limit);
}

// Comparing the end with the clock skips a sleep that is already over but whose thread has not yet
// run to remove its entry.
bool ManualSleeper::wait_for_sleep_of(std::chrono::nanoseconds duration, std::chrono::milliseconds limit) {
    return wait_for(
        [&](const Sleep& sleep) { return sleep.duration == duration && sleep.end > m_clock->steady_now(); }, limit);
}

// `match` runs with m_mutex held, so it may read the clock but must not call this sleeper's
// locking methods.
bool ManualSleeper::wait_for(const std::function<bool(const Sleep&)>& match, std::chrono::milliseconds limit) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, limit, [&] {
        return std::any_of(m_sleeps.begin(), m_sleeps.end(), [&](const Sleep* sleep) { return match(*sleep); });
    });
}

std::string format_utc_millis(std::chrono::system_clock::time_point at) {
    using namespace std::chrono;
    const auto millis = duration_cast<milliseconds>(at.time_since_epoch()).count();
    auto seconds = static_cast<std::time_t>(millis / 1000);
    auto rest = millis % 1000;
    // Division truncates towards zero, so times before 1970 are moved down a second: -1 ms gives 0
    // s and -1, which become -1 s and 999, printed as 1969-12-31T23:59:59.999Z.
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
