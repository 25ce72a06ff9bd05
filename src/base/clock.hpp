#pragma once
// Time sources and sleeping. Code with timeouts takes a Clock and a Sleeper so tests can
// drive time by hand.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace base {

class Parker;

class Clock {
public:
    virtual ~Clock() = default;
    virtual std::chrono::system_clock::time_point now() const = 0;
    virtual std::chrono::steady_clock::time_point steady_now() const = 0;

    // Blocks the calling thread, the owner of `parker`, until the parker is unparked or
    // this clock's steady time reaches `deadline`. May return early: callers recheck
    // what they wait for and the time. The real clocks sleep on the parker itself.
    virtual void park_until(Parker& parker, std::chrono::steady_clock::time_point deadline) const;

    // The real clocks. Safe from any thread.
    static const Clock& system();
    // The same clocks for an owner that keeps its clock alive with a shared pointer.
    static std::shared_ptr<const Clock> shared_system();
};

// A clock that moves only when told. Safe from any thread.
class ManualClock final : public Clock {
public:
    explicit ManualClock(std::chrono::system_clock::time_point start = std::chrono::system_clock::time_point{});
    std::chrono::system_clock::time_point now() const override;
    std::chrono::steady_clock::time_point steady_now() const override;
    // Moves both times forward and wakes every thread parked on this clock, which then
    // looks at its deadline again.
    void advance(std::chrono::nanoseconds by);
    void set(std::chrono::system_clock::time_point to);

    // Sleeps until the clock advances or the parker is unparked; never on real time.
    void park_until(Parker& parker, std::chrono::steady_clock::time_point deadline) const override;

    // Blocks (for at most `limit` of real time) until some thread sleeps on this clock
    // for exactly `deadline` and nothing has woken it since it last looked at what it
    // waits for. Tests call it before advancing past a deadline they expect a thread to
    // wait for. False when the limit passed first.
    [[nodiscard]] bool await_sleeper(std::chrono::steady_clock::time_point deadline,
                                     std::chrono::milliseconds limit = std::chrono::seconds(30)) const;

private:
    struct Sleeper {
        Parker* parker;
        std::chrono::steady_clock::time_point deadline;
    };

    mutable std::mutex m_mutex;
    std::chrono::system_clock::time_point m_now;    // guarded by m_mutex
    std::chrono::steady_clock::time_point m_steady;  // guarded by m_mutex
    mutable std::vector<Sleeper> m_sleepers;         // guarded by m_mutex
    mutable std::condition_variable m_sleepers_changed;
};

// Lets time pass for a timed loop. A sleep may end early: after wake_all, or when a test
// sleeper lets its caller look at the outside world again. Callers therefore compare
// their clock with their own deadline after every sleep. Safe from any thread.
class Sleeper {
public:
    virtual ~Sleeper() = default;
    // Blocks the calling thread for at most `duration` of the sleeper's clock.
    virtual void sleep_for(std::chrono::nanoseconds duration) = 0;
    // Ends every sleep under way at once.
    virtual void wake_all() = 0;
};

// Sleeps in real time on a condition variable, so that wake_all ends a sleep at once.
class RealSleeper final : public Sleeper {
public:
    void sleep_for(std::chrono::nanoseconds duration) override;
    void wake_all() override;

    // One instance for callers that never need to wake anybody.
    static RealSleeper& shared();

private:
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::uint64_t m_generation = 0;
};

// Sleeps on a ManualClock. A sleep ends once the clock has reached its end, on wake_all,
// and otherwise after `recheck` of real time: a loop
// that waits for something outside (a process, a port) still sees it happen while the
// clock stands still, but none of its deadlines passes until a test moves the clock.
class ManualSleeper final : public Sleeper {
public:
    explicit ManualSleeper(std::shared_ptr<ManualClock> clock,
                           std::chrono::milliseconds recheck = std::chrono::milliseconds(2));

    void sleep_for(std::chrono::nanoseconds duration) override;
    void wake_all() override;

    const std::shared_ptr<ManualClock>& clock() const { return m_clock; }

    // Moves the clock on by `by` and wakes every sleeper.
    void advance(std::chrono::nanoseconds by);
    // Moves the clock on to `at` (no step back) and wakes every sleeper.
    void advance_to(std::chrono::steady_clock::time_point at);

    // Waits at most `limit` of real time until some thread sleeps towards `end` (its
    // clock time plus the duration it asked for). False on timeout.
    bool wait_for_sleep_until(std::chrono::steady_clock::time_point end,
                              std::chrono::milliseconds limit = std::chrono::seconds(30));
    // Waits at most `limit` of real time until some thread sleeps for exactly `duration`
    // and its sleep has not ended yet on the clock. False on timeout.
    bool wait_for_sleep_of(std::chrono::nanoseconds duration,
                           std::chrono::milliseconds limit = std::chrono::seconds(30));

private:
    struct Sleep {
        std::chrono::nanoseconds duration;
        std::chrono::steady_clock::time_point end;
    };

    bool wait_for(const std::function<bool(const Sleep&)>& match, std::chrono::milliseconds limit);

    const std::shared_ptr<ManualClock> m_clock;
    const std::chrono::milliseconds m_recheck;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<const Sleep*> m_sleeps;
    std::uint64_t m_generation = 0;
};

// UTC as YYYY-MM-DDTHH:MM:SS.mmmZ.
std::string format_utc_millis(std::chrono::system_clock::time_point at);

}  // namespace base
