#pragma once
// A window manager (Openbox) that a test starts on its private X server, for what only a
// window manager does: maximising, full screen, frames around windows. It manages the
// display from the constructor's return until it is destroyed; windows it managed go
// back to the bare server then.

#include <signal.h>

#include <chrono>
#include <string>

#include "support/process_fixtures.hpp"
#include "support/temp_dir.hpp"
#include "support/virtual_display.hpp"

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

class WindowManager {
public:
    // Starts Openbox on the X display `display` (such as ":5") with its stock settings
    // (HOME and the user's configuration folder are the manager's own) and waits at most
    // `limit` until it manages the display. A manager that an earlier one of these left
    // must be gone first: until the server has noticed, the display still looks managed
    // and a window mapped then waits for an answer from the dead manager for ever.
    explicit WindowManager(const std::string& display, std::chrono::milliseconds limit = std::chrono::seconds(60))
        : m_connection(display.empty() ? nullptr : XOpenDisplay(display.c_str())) {
        const auto program = find_program("openbox");
        if (!program || !m_connection) return;
        if (!eventually([&] { return !window_manager_present(m_connection); }, limit)) return;
        std::vector<std::string> environment = test_marker_environment();
        for (std::string entry : {"DISPLAY=" + display, "HOME=" + m_dir.path().string(),
                                  "XDG_CONFIG_HOME=" + (m_dir / "config").string(), std::string("PATH=/usr/bin:/bin")}) {
            environment.push_back(std::move(entry));
        }
        // The start-up command runs once the manager has taken over the windows there are
        // and listens for new ones; the conventions' check window appears earlier.
        const std::filesystem::path ready = m_dir / "ready";
        m_pid = spawn_logged({program->string(), "--sm-disable", "--startup", "/bin/touch '" + ready.string() + "'"},
                             environment, m_dir / "openbox.log", m_dir.path());
        eventually([&] { return !is_alive(m_pid) || std::filesystem::exists(ready); }, limit);
        m_running = is_alive(m_pid) && std::filesystem::exists(ready) && window_manager_present(m_connection);
        if (!m_running) end_child(m_pid);
    }
    // Ends the manager and waits until the display has no manager.
    ~WindowManager() {
        end_child(m_pid);
        if (!m_connection) return;
        eventually([&] { return !window_manager_present(m_connection); }, std::chrono::seconds(60));
        XCloseDisplay(m_connection);
    }
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;

    bool running() const { return m_running; }
    // What the manager wrote, for a failure's message.
    std::string log() const { return read_file(m_dir / "openbox.log"); }

private:
    TempDir m_dir;
    Display* m_connection;
    pid_t m_pid = -1;
    bool m_running = false;
};

}  // namespace test_support
