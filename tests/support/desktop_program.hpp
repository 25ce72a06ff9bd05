#pragma once
// A program of the desktop (a window manager, a system tray) that a test starts on its
// private X server, with a home and configuration folder of its own, for what only such a
// program does there. What it takes over on the display is told by a question asked of the
// server, which holds from the start's end until the program is destroyed.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/process_fixtures.hpp"
#include "support/temp_dir.hpp"
#include "support/virtual_display.hpp"

// Xlib's macros last.
#include <X11/Xlib.h>

namespace test_support {

class DesktopProgram {
public:
    // Whether such a program holds its part of the display.
    using Present = bool (*)(Display*);

    // Ends the program and waits until the display no longer has one.
    ~DesktopProgram() {
        end_child(m_pid);
        if (!m_connection) return;
        eventually([&] { return !m_present(m_connection); }, std::chrono::seconds(60));
        XCloseDisplay(m_connection);
    }
    DesktopProgram(const DesktopProgram&) = delete;
    DesktopProgram& operator=(const DesktopProgram&) = delete;

    bool running() const { return m_running; }
    // What the program wrote, for a failure's message.
    std::string log() const { return read_file(m_dir / "program.log"); }

protected:
    DesktopProgram(const std::string& display, Present present)
        : m_display(display), m_connection(display.empty() ? nullptr : XOpenDisplay(display.c_str())), m_present(present) {}

    // Starts `program` (found on PATH) with `args` once no earlier one holds the display
    // (until the server has noticed that one is gone, the display still looks taken), and
    // waits at most `limit` until `ready` holds, or the program has ended.
    void start(const std::string& program, std::vector<std::string> args, const std::function<bool()>& ready,
               std::chrono::milliseconds limit) {
        const auto path = find_program(program);
        if (!path || !m_connection) return;
        if (!eventually([&] { return !m_present(m_connection); }, limit)) return;
        std::vector<std::string> environment = test_marker_environment();
        for (std::string entry : {"DISPLAY=" + m_display, "HOME=" + m_dir.path().string(),
                                  "XDG_CONFIG_HOME=" + (m_dir / "config").string(), std::string("PATH=/usr/bin:/bin")}) {
            environment.push_back(std::move(entry));
        }
        args.insert(args.begin(), path->string());
        m_pid = spawn_logged(args, environment, m_dir / "program.log", m_dir.path());
        eventually([&] { return !is_alive(m_pid) || ready(); }, limit);
        m_running = is_alive(m_pid) && ready();
        if (!m_running) end_child(m_pid);
    }

    Display* connection() const { return m_connection; }
    std::filesystem::path folder() const { return m_dir.path(); }

private:
    TempDir m_dir;
    std::string m_display;
    Display* m_connection;
    Present m_present;
    pid_t m_pid = -1;
    bool m_running = false;
};

}  // namespace test_support
