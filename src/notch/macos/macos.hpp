#pragma once
// The window-system side of the notch overlay: measuring the screens, watching them for
// changes, and the overlay panel itself.
//
// Threads: everything here is main-thread work. Measuring and observing silently do
// nothing elsewhere; the panel operations refuse with "Notch operations require the main
// thread" and change nothing.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "notch/notch.hpp"
#include "platform/screens.hpp"
#include "shell/floating_panel.hpp"
#include "shell/shell.hpp"

namespace notch::macos {

inline constexpr std::string_view main_thread_error = "Notch operations require the main thread";

// ---- Geometry ----

// The measurement of `screens`: the first screen with a top safe-area inset, else the
// first screen; nothing for an empty list.
std::optional<NotchGeometry> measure(const std::vector<platform::ScreenInfo>& screens);

// measure() of the system's screens; nothing off the main thread.
std::optional<NotchGeometry> detect_geometry(const shell::App& app);

// ---- Display observers ----

// One registered observer; dropping it removes the registration.
class DisplayObserver {
public:
    DisplayObserver(std::shared_ptr<platform::Screens> center, platform::Screens::ObserverId token);
    ~DisplayObserver();
    DisplayObserver(DisplayObserver&& other) noexcept;
    DisplayObserver& operator=(DisplayObserver&&) = delete;
    DisplayObserver(const DisplayObserver&) = delete;
    DisplayObserver& operator=(const DisplayObserver&) = delete;

private:
    std::shared_ptr<platform::Screens> m_center;
    platform::Screens::ObserverId m_token;
};

// Registers, once per thread, observers of changed screen parameters and of screens
// that woke; each posts refresh_geometry_and_frame to the main thread. Does nothing off
// the main thread. The observers stay until the thread ends.
void observe_displays(const shell::App& app);

// ---- The panel ----

// The overlay's panel class: never key or main, never hidden on deactivation, floating,
// and passing mouse tracking on to its delegate.
shell::PanelClass notch_overlay_panel();

// Where the panel of `geometry` lies: at most 360 high and as wide as the notch plus 240
// (at least 480), both within the screen, centred on the screen with its top on the
// screen's top edge.
shell::PanelFrame panel_frame(const NotchGeometry& geometry);

// Everything the overlay is built with, sized for `geometry`.
shell::PanelOptions panel_options(const NotchGeometry& geometry);

// Builds the panel "notch" through the shell's floating panels. Fails with their error,
// or when the backend has none.
[[nodiscard]] std::expected<void, std::string> create_panel(const shell::App& app, const NotchGeometry& geometry);

// Positions the panel by panel_frame(); an equal frame is left alone.
[[nodiscard]] std::expected<void, std::string> set_frame(const shell::App& app, const shell::Window& window,
                                                         const NotchGeometry& geometry);
// Brings the panel to the front without activating the application or taking the focus.
[[nodiscard]] std::expected<void, std::string> show(const shell::App& app, const shell::Window& window);
[[nodiscard]] std::expected<void, std::string> hide(const shell::App& app, const shell::Window& window);

}  // namespace notch::macos
