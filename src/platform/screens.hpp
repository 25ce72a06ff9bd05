#pragma once
// The screens as the window system lays them out for windows: each screen's frame, the
// part of its top edge that the camera housing takes, and the notifications the system
// sends when the screens are rearranged or wake up.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace platform {

// A rectangle in the window system's global screen space: points, origin at the
// bottom-left corner of the primary screen, y growing upward.
struct ScreenRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

struct ScreenInfo {
    ScreenRect frame;
    // The top inset of the screen's safe area: the height of the camera housing, 0 on a
    // screen without one.
    double safe_area_top = 0;
    // The usable strips of the menu bar left and right of the camera housing; empty
    // rectangles on a screen without one.
    ScreenRect auxiliary_top_left;
    ScreenRect auxiliary_top_right;
};

// The two display notifications the system sends: the screens' parameters changed (a
// screen was added, removed, moved or resized; sent by the application's default
// notification centre), and the screens woke from sleep (sent by the workspace's).
enum class ScreenNotification { ParametersChanged, DidWake };

class Screens {
public:
    using ObserverId = std::uint64_t;

    virtual ~Screens() = default;
    // Every screen in the system's order (possibly none). Main thread only.
    virtual std::vector<ScreenInfo> list() = 0;
    // Calls `observer` on the thread that delivers `notification`, every time, until
    // the returned id is removed. Main thread only.
    virtual ObserverId add_observer(ScreenNotification notification, std::function<void()> observer) = 0;
    // Removing an id twice, or one never given out, does nothing. Any thread.
    virtual void remove_observer(ObserverId id) = 0;
};

// In-memory stand-in: no screen until a test sets some; notifications are delivered when
// a test posts them.
class HeadlessScreens final : public Screens {
public:
    std::vector<ScreenInfo> list() override;
    ObserverId add_observer(ScreenNotification notification, std::function<void()> observer) override;
    void remove_observer(ObserverId id) override;

    // Any thread.
    void set(std::vector<ScreenInfo> screens);
    // Calls the observers of `notification` on the calling thread, in the order they were
    // added, as the system does for observers registered without a queue.
    void post(ScreenNotification notification);
    std::size_t observer_count() const;

private:
    struct Observer {
        ScreenNotification notification;
        std::function<void()> call;
    };
    mutable std::mutex m_mutex;
    std::vector<ScreenInfo> m_screens;           // guarded by m_mutex
    std::map<ObserverId, Observer> m_observers;  // guarded by m_mutex; ids rise, so in the order added
    ObserverId m_next_id = 1;                    // guarded by m_mutex
};

// The process's screen service (the headless one unless replaced). Safe from any thread.
std::shared_ptr<Screens> screens();
void set_screens(std::shared_ptr<Screens> service);

}  // namespace platform
