#pragma once
// Time sources. Code with timeouts takes a Clock so tests can drive time by hand.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

namespace base {

class Clock {
public:
    virtual ~Clock() = default;
    virtual std::chrono::system_clock::time_point now() const = 0;
    virtual std::chrono::steady_clock::time_point steady_now() const = 0;

    // The real clocks. Safe from any thread.
    static const Clock& system();
};

// A clock that moves only when told. Safe from any thread.
class ManualClock final : public Clock {
public:
    explicit ManualClock(std::chrono::system_clock::time_point start = std::chrono::system_clock::time_point{});
    std::chrono::system_clock::time_point now() const override;
    std::chrono::steady_clock::time_point steady_now() const override;
    void advance(std::chrono::nanoseconds by);
    void set(std::chrono::system_clock::time_point to);

private:
    mutable std::mutex m_mutex;
    std::chrono::system_clock::time_point m_now;
    std::chrono::steady_clock::time_point m_steady;
};

// UTC as YYYY-MM-DDTHH:MM:SS.mmmZ.
std::string format_utc_millis(std::chrono::system_clock::time_point at);

}  // namespace base
