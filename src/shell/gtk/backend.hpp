#pragma once
// The GTK 3 and WebKitGTK backend of the shell: real windows with web views on the
// user's display, a tray icon through Ayatana AppIndicator, message dialogs and the
// notch's floating panel. This header needs no GTK headers. The program reaches these
// through the GTK module (shell/gtk/module.hpp); the backend's tests link them directly.
//
// Threads: the thread that calls the factory initialises GTK and must be the thread
// that then runs the event loop; GTK is never touched from another thread (the shell
// carries every operation there).

#include "shell/shell.hpp"

namespace shell::gtk {

// Connects the toolkit to the display on the calling thread, which must then be the
// thread that builds the application and runs its loop. Fails with "cannot open the
// display <name>" (DISPLAY's value, or WAYLAND_DISPLAY's without it) when no display
// server answers there, as when the one named has ended.
[[nodiscard]] std::expected<void, std::string> open_display();

// A modal message dialog with one OK button on the display open_display connected, for
// the start-up checks that run before any window exists; returns once it is dismissed.
// On the thread that opened the display.
void show_message_dialog(const std::string& title, const std::string& text, DialogKind kind);

// Makes the GTK backend for Builder::build. Fails with "cannot open the display" when
// GTK cannot connect to it.
shell::BackendFactory backend();

// The floating-panel plugin of this backend: its set-up registers the managed state
// shell::FloatingPanels, whose panels are undecorated, always on top, never focused and,
// when asked, let clicks through.
Plugin floating_panel_plugin();

}  // namespace shell::gtk
