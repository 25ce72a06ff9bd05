#pragma once
// The system's displays as the window system numbers them: where each lies on the
// desktop and its stable identity, which survives reconnection and a new arrangement.

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace platform {

struct DisplayInfo {
    // The display's top-left corner in logical desktop coordinates (points).
    double x = 0;
    double y = 0;
    // Nothing when the system gives the display no identity.
    std::optional<std::array<std::uint8_t, 16>> uuid;
};

class Displays {
public:
    virtual ~Displays() = default;
    // Every display in the system's order; nothing when a display cannot be named (the
    // list then stops being trustworthy). Main thread only.
    virtual std::optional<std::vector<DisplayInfo>> list() = 0;
};

// In-memory stand-in: one display at the origin with a fixed identity until a test sets
// another list.
class HeadlessDisplays final : public Displays {
public:
    HeadlessDisplays();
    std::optional<std::vector<DisplayInfo>> list() override;
    // Nothing makes list() fail, as an unnamed display does.
    void set(std::optional<std::vector<DisplayInfo>> displays);

private:
    std::mutex m_mutex;
    std::optional<std::vector<DisplayInfo>> m_displays;  // guarded by m_mutex
};

// The process's display service (the headless one unless replaced). Safe from any thread.
std::shared_ptr<Displays> displays();
void set_displays(std::shared_ptr<Displays> service);

}  // namespace platform
