#pragma once
// Time sources. Code with timeouts takes a Clock so tests can drive time by hand.

#include <chrono>
#include <condition_variable>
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

// UTC as YYYY-MM-DDTHH:MM:SS.mmmZ.
std::string format_utc_millis(std::chrono::system_clock::time_point at);

}  // namespace base
