#pragma once
// Drives an application on the GTK backend from a test, on a private X server.
//
// Xvfb: the first harness of a test program starts one with a display number the server
// picks itself (-displayfd), so tests never touch the developer's display; it ends with
// the program. WebKit ties itself to the thread that first used it, so every
// application of a test program runs its event loop on one and the same thread.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "shell/gtk/gtk_runtime.hpp"

namespace shell::gtk::testing {

class GtkHarness {
public:
    // Builds the application on the GTK backend on the GTK thread and runs its loop
    // there. Returns once the set-up has run and Ready was delivered. Fails the test
    // (and leaves app() unusable) when the display or the application cannot be made.
    GtkHarness(Builder builder, AppContext context);
    // Ends the loop without the exit handlers and waits for it.
    ~GtkHarness();

    GtkHarness(const GtkHarness&) = delete;
    GtkHarness& operator=(const GtkHarness&) = delete;

    bool ready() const { return m_runtime != nullptr; }
    App app() const { return m_runtime->app(); }
    GtkRuntime& runtime() const { return *m_runtime; }

    // Runs `task` on the main thread and waits for it.
    void on_main(const std::function<void()>& task) const;

    // Runs `body` as the body of an async JavaScript function in the top document of
    // window `label` and returns its result as JSON text, or "error: <message>" when it
    // threw or its promise was rejected. Waits at most 20 s.
    std::string run_js(const std::string& label, const std::string& body) const;

    // Asks `probe` on the main thread until it answers true, at most `limit`; whether it
    // did. Other processes (X, WebKit) answer in their own time, so tests wait for a
    // state rather than for a period; the default limit leaves them room on a busy machine.
    bool wait_until(const std::function<bool()>& probe,
                    std::chrono::milliseconds limit = std::chrono::seconds(60)) const;

private:
    std::shared_ptr<GtkRuntime> m_runtime;
    std::shared_ptr<std::promise<int>> m_ended;
};

// The display the harnesses use, e.g. ":3"; starts the X server on first use.
std::string test_display();

// A context of one window "main" showing about:blank with its inside at `frame` (the
// test server's scale is 1, so logical and physical pixels agree).
AppContext blank_main_window(const PhysicalRect& frame);

}  // namespace shell::gtk::testing
