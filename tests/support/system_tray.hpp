#pragma once
// A system tray (Debian's trayer, a stand-alone tray of the freedesktop system-tray
// protocol) that a test starts on its private X server, for what only a tray does: taking
// in the XEmbed icons that programs offer it. It holds the screen's tray selection from
// the constructor's return until it is destroyed.

#include <chrono>
#include <string>

#include "support/process_fixtures.hpp"
#include "support/temp_dir.hpp"
#include "support/virtual_display.hpp"

// Xlib's macros last.
#include <X11/Xlib.h>

namespace test_support {

// Whether a tray holds the system-tray selection of `display`'s default screen.
inline bool system_tray_present(Display* display) {
    const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(display));
    return XGetSelectionOwner(display, XInternAtom(display, selection.c_str(), False)) != None;
}

class SystemTray {
public:
    // Starts trayer on the X display `display` (such as ":5") along the top edge of the
    // screen and waits at most `limit` until it holds the tray selection. A tray that an
    // earlier one of these left must be gone first, or the new one would not get the
    // selection.
    explicit SystemTray(const std::string& display, std::chrono::milliseconds limit = std::chrono::seconds(60))
        : m_connection(display.empty() ? nullptr : XOpenDisplay(display.c_str())) {
        const auto program = find_program("trayer");
        if (!program || !m_connection) return;
        if (!eventually([&] { return !system_tray_present(m_connection); }, limit)) return;
        std::vector<std::string> environment = test_marker_environment();
        for (std::string entry : {"DISPLAY=" + display, "HOME=" + m_dir.path().string(),
                                  "XDG_CONFIG_HOME=" + (m_dir / "config").string(), std::string("PATH=/usr/bin:/bin")}) {
            environment.push_back(std::move(entry));
        }
        m_pid = spawn_logged({program->string(), "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width",
                              "120", "--height", "24"},
                             environment, m_dir / "trayer.log", m_dir.path());
        eventually([&] { return !is_alive(m_pid) || system_tray_present(m_connection); }, limit);
        m_running = is_alive(m_pid) && system_tray_present(m_connection);
        if (!m_running) end_child(m_pid);
    }
    // Ends the tray and waits until the selection is free again.
    ~SystemTray() {
        end_child(m_pid);
        if (!m_connection) return;
        eventually([&] { return !system_tray_present(m_connection); }, std::chrono::seconds(60));
        XCloseDisplay(m_connection);
    }
    SystemTray(const SystemTray&) = delete;
    SystemTray& operator=(const SystemTray&) = delete;

    bool running() const { return m_running; }
    // What the tray wrote, for a failure's message.
    std::string log() const { return read_file(m_dir / "trayer.log"); }

private:
    TempDir m_dir;
    Display* m_connection;
    pid_t m_pid = -1;
    bool m_running = false;
};

}  // namespace test_support
