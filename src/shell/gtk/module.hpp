#pragma once
// The GTK module: the GTK backend and the clipboard through GTK, built as a shared module
// (kelo_gtk_backend.so) that the program opens only when it has a display, so that a host
// without one loads no GTK, WebKit, GDK, Pango or cairo library. This header needs no GTK
// headers: the program includes it to know what the module hands over.
//
// The module defines none of the program's own code: it uses the program's libraries
// through the symbols the executable exports, so that the log, the platform slots and
// every other process-wide instance exist once.

#include <expected>
#include <string>

#include "shell/shell.hpp"

namespace shell::gtk {

// What the module's entry point hands over. Its layout is the module's version: a change
// to it comes with a new entry point name, so that a module and a program of different
// builds never read each other's record.
struct ModuleEntry {
    // The clipboard through GTK (platform::gtk::install_gtk_clipboard): initialises GTK on
    // the calling thread, which must then run the event loop, and says in the log when it
    // keeps the clipboard within the host instead.
    void (*install_clipboard)();
    // shell::gtk::open_display: connects GTK to the display on the calling thread; from
    // then on the start-up checks' message dialogs (platform::show_message_dialog) are
    // GTK's.
    std::expected<void, std::string> (*open_display)();
    // shell::gtk::backend: the factory Builder::build takes.
    BackendFactory (*backend)();
    // shell::gtk::floating_panel_plugin.
    Plugin (*floating_panel_plugin)();
};

// The module's file name, looked for beside the executable, and its entry point.
inline constexpr const char* module_file_name = "kelo_gtk_backend.so";
inline constexpr const char* module_entry_point = "kelo_gtk_backend_v1";

// The type of the entry point: the record lives as long as the module stays loaded.
using ModuleEntryPoint = const ModuleEntry* (*)();

}  // namespace shell::gtk
