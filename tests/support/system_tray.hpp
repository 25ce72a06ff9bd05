#pragma once
// A system tray (Debian's trayer, a stand-alone tray of the freedesktop system-tray
// protocol) that a test starts on its private X server, for what only a tray does: taking
// in the XEmbed icons that programs offer it. It holds the screen's tray selection from
// the constructor's return until it is destroyed.

#include <chrono>
#include <string>

#include "support/desktop_program.hpp"

// Xlib's macros last.
#include <X11/Xlib.h>

namespace test_support {

// Whether a tray holds the system-tray selection of `display`'s default screen.
inline bool system_tray_present(Display* display) {
    const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(display));
    return XGetSelectionOwner(display, XInternAtom(display, selection.c_str(), False)) != None;
}

class SystemTray final : public DesktopProgram {
public:
    // Starts trayer on the X display `display` (such as ":5") along the top edge of the
    // screen and waits at most `limit` until it holds the tray selection.
    explicit SystemTray(const std::string& display, std::chrono::milliseconds limit = std::chrono::seconds(60))
        : DesktopProgram(display, system_tray_present) {
        start("trayer", {"--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "120", "--height", "24"},
              [&] { return system_tray_present(connection()); }, limit);
    }
};

}  // namespace test_support
