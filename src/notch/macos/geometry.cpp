/*
 * Turns the system's list of screens into the one measurement the overlay is placed by, and keeps
 * it up to date. Observers post a refresh to the main thread when screen parameters change or the
 * screens wake; the refresh measures again and repositions the panel.
 */
#include "notch/macos/macos.hpp"

#include <utility>

namespace notch::macos {

namespace {

// Main thread only; kept until the thread ends.
thread_local std::vector<DisplayObserver> display_observers;

}  // namespace

std::optional<NotchGeometry> measure(const std::vector<platform::ScreenInfo>& screens) {
    if (screens.empty()) return std::nullopt;
    const platform::ScreenInfo* chosen = &screens.front();
    for (const auto& screen : screens) {
        if (screen.safe_area_top > 0) {
            chosen = &screen;
            break;
        }
    }
    const platform::ScreenRect& frame = chosen->frame;
    const double top = chosen->safe_area_top;
    NotchGeometry g;
    g.has_physical_notch = top > 0;
    if (top > 0) {
        g.notch_height = top;
        // What the menu bar leaves between its two usable strips is the housing; a width
        // outside the plausible range means the strips were misreported.
        const double width = frame.width - chosen->auxiliary_top_left.width - chosen->auxiliary_top_right.width;
        // On a frame 1512 wide, strips of 663 and 664 leave 185, which is kept; strips of 0 leave
        // 1512, over the limit of 907.2, and give 200.
        g.notch_width = width > 100 && width < 0.6 * frame.width ? width : 200;
    } else {
        g.notch_width = 140;
        g.notch_height = 32;
    }
    g.screen_width = frame.width;
    g.screen_height = frame.height;
    g.screen_left_x = frame.x;
    g.screen_top_y = frame.y + frame.height;
    // refresh_geometry_and_frame puts the stored revision here before it compares, so this 0 does
    // not count as a change.
    g.revision = 0;
    return g;
}

std::optional<NotchGeometry> detect_geometry(const shell::App& app) {
    if (!app.is_main_thread()) return std::nullopt;
    return measure(platform::screens()->list());
}

DisplayObserver::DisplayObserver(std::shared_ptr<platform::Screens> center, platform::Screens::ObserverId token)
    : m_center(std::move(center)), m_token(token) {}

// The moved-from observer loses its m_center, so its destructor removes nothing; the vector may
// move observers when it grows.
DisplayObserver::DisplayObserver(DisplayObserver&& other) noexcept
    : m_center(std::move(other.m_center)), m_token(other.m_token) {}

DisplayObserver::~DisplayObserver() {
    if (m_center) m_center->remove_observer(m_token);
}

void observe_displays(const shell::App& app) {
    if (!app.is_main_thread()) return;
    // Without this test a second call would register another pair, and each change would refresh
    // twice.
    if (!display_observers.empty()) return;
    auto center = platform::screens();
    for (const auto notification : {platform::ScreenNotification::ParametersChanged,
                                    platform::ScreenNotification::DidWake}) {
        const auto token = center->add_observer(notification, [app] {
            (void)app.run_on_main_thread([app] { refresh_geometry_and_frame(app); });
        });
        display_observers.emplace_back(center, token);
    }
}

}  // namespace notch::macos
