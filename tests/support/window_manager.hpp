#pragma once
// A window manager (Openbox) that a test starts on its private X server, for what only a
// window manager does: maximising, full screen, frames around windows. It manages the
// display from the constructor's return until it is destroyed; windows it managed go
// back to the bare server then.

#include <signal.h>

#include <chrono>
#include <string>

#include "support/desktop_program.hpp"

// Xlib's macros last.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace test_support {

// Whether a window manager that follows the desktop conventions manages `display`: the
// root window names a check window that names itself.
inline bool window_manager_present(Display* display) {
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    auto named_window = [&](::Window on) -> ::Window {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, left = 0;
        unsigned char* data = nullptr;
        ::Window found = 0;
        if (XGetWindowProperty(display, on, check, 0, 1, False, XA_WINDOW, &type, &format, &count, &left, &data) ==
                Success &&
            data) {
            if (type == XA_WINDOW && format == 32 && count == 1) found = *reinterpret_cast<::Window*>(data);
            XFree(data);
        }
        return found;
    };
    // A check window left by a manager that died is gone; asking it fails quietly.
    auto* previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    const ::Window named = named_window(DefaultRootWindow(display));
    const bool present = named != 0 && named_window(named) == named;
    XSync(display, False);
    XSetErrorHandler(previous);
    return present;
}

class WindowManager final : public DesktopProgram {
public:
    // Starts Openbox on the X display `display` (such as ":5") with its stock settings
    // and waits at most `limit` until it manages the display. A window mapped while a dead
    // manager still seems to manage the display would wait for its answer for ever, so an
    // earlier manager must be gone first, as the start sees to.
    explicit WindowManager(const std::string& display, std::chrono::milliseconds limit = std::chrono::seconds(60))
        : DesktopProgram(display, window_manager_present) {
        // The start-up command runs once the manager has taken over the windows there are
        // and listens for new ones; the conventions' check window appears earlier.
        const std::filesystem::path ready = folder() / "ready";
        start("openbox", {"--sm-disable", "--startup", "/bin/touch '" + ready.string() + "'"},
              [&] { return std::filesystem::exists(ready) && window_manager_present(connection()); }, limit);
    }
};

}  // namespace test_support
