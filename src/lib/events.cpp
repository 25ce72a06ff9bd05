/*
 * Reacts to application, window and tray events by showing the main window, hiding it in place of
 * closing, or winding the program down. Shutdown has two parts: workbench::prepare_shutdown first,
 * then stopping the sidecar, which can be triggered from Exit, from "quit" or from the last
 * relevant window's destruction.
 */
#include "lib/events.hpp"

#include <chrono>
#include <thread>

#include "base/thread.hpp"
#include "keepalive/keepalive.hpp"
#include "sidecar/state.hpp"
#include "space_sockets/space_sockets.hpp"
#include "escape_priority/escape_priority.hpp"
#include "window_state/tracking.hpp"
#include "workbench/windows.hpp"
#include "workbench/workbench.hpp"

namespace lib {

void show_main_window(const shell::App& app) {
    app.show_application();
    auto main = app.get_window("main");
    if (!main) return;
    (void)main->show();
    (void)main->unminimize();
    (void)main->set_focus();
}

void show_main_window_deferred(shell::App app) {
    show_main_window(app);
    // The caller is not held up by the wait. Both lambdas copy app because this function has
    // returned by the time they run, and the second attempt goes back to the main thread.
    base::start_detached("", [app] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        (void)app.run_on_main_thread([app] { show_main_window(app); });
    });
}

void on_run_event(shell::App app, const shell::RunEvent& event) {
    switch (event.kind) {
    case shell::RunEventKind::Ready:
    case shell::RunEventKind::Reopen:
        show_main_window_deferred(app);
        break;
    case shell::RunEventKind::ExitRequested:
        workbench::prepare_shutdown(app);
        break;
    case shell::RunEventKind::Exit:
        app.state<sidecar::SidecarState>()->initiate_shutdown();
        keepalive::end(*app.state<keepalive::KeepAliveState>());
        break;
    }
}

void on_window_event(shell::App app, const shell::Window& window, const shell::WindowEvent& event) {
    // The tracker runs before the switch, so it sees a close request before the main window is
    // hidden.
    window_state::on_event(app, window, event);
    const bool is_main = window.label() == "main";
    switch (event.kind) {
    case shell::WindowEventKind::CloseRequested:
        if (is_main) {
            event.prevent_close();
            (void)window.hide();
        }
        break;
    case shell::WindowEventKind::Destroyed:
        space_sockets::close_window(window.label());
        workbench::window_destroyed(app, window);
        // Asked only after window_destroyed has updated the bookkeeping. Open workbench windows
        // keep the sidecar running without the main window.
        if (is_main && !workbench::has_workbench_windows(app)) {
            app.state<sidecar::SidecarState>()->initiate_shutdown();
        }
        break;
    case shell::WindowEventKind::Focused:
        if (is_main) app.state<escape_priority::EscapePriority>()->main_focused.exchange(event.focused);
        break;
    default:
        break;
    }
}

void on_tray_menu_event(shell::App app, const std::string& item_id) {
    if (item_id == "quit") {
        // The order matters: exit(0) comes last, after the windows have been prepared and the
        // sidecar told to stop.
        workbench::prepare_shutdown(app);
        app.state<sidecar::SidecarState>()->initiate_shutdown();
        app.exit(0);
    } else if (item_id == "show") {
        show_main_window_deferred(app);
    }
}

void on_second_instance(shell::App app, const std::vector<std::string>&, const std::string&) {
    show_main_window_deferred(app);
}

}  // namespace lib
