#pragma once
// Handlers of the application, window and tray events, and bringing the main window forward.

#include <string>
#include <vector>

#include "shell/shell.hpp"

namespace lib {

// Unhides the application, then shows, unminimizes and focuses the window "main";
// every failure is ignored. Any thread.
void show_main_window(const shell::App& app);

// show_main_window at once, and again 150 ms later on the main thread.
void show_main_window_deferred(shell::App app);

// Ready and Reopen bring the main window forward; ExitRequested saves the window
// subsystem's state; Exit stops the sidecar and ends the App Nap exemption. Main thread.
void on_run_event(shell::App app, const shell::RunEvent& event);

// Every event first reaches the window-placement tracker. The main window's close is
// refused and the window hidden; a destroyed window's sockets and bookkeeping go, and a
// destroyed main window stops the sidecar when no workbench window remains; focus
// changes of "main" are stored in EscapePriority. Main thread.
void on_window_event(shell::App app, const shell::Window& window, const shell::WindowEvent& event);

// "quit" saves, stops the sidecar and exits with code 0; "show" brings the main window
// forward. Main thread.
void on_tray_menu_event(shell::App app, const std::string& item_id);

// A second launch only brings the main window forward; its arguments are ignored.
void on_second_instance(shell::App app, const std::vector<std::string>& args, const std::string& cwd);

}  // namespace lib
