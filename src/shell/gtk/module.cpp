// The GTK module's entry point: the one symbol the program looks up in it.

#include "shell/gtk/module.hpp"

#include "platform/linux/gtk_clipboard.hpp"
#include "shell/gtk/backend.hpp"

extern "C" __attribute__((visibility("default"))) const shell::gtk::ModuleEntry* kelo_gtk_backend_v1() {
    static const shell::gtk::ModuleEntry entry{
        .install_clipboard = platform::gtk::install_gtk_clipboard,
        .open_display = shell::gtk::open_display,
        .backend = shell::gtk::backend,
        .floating_panel_plugin = shell::gtk::floating_panel_plugin,
    };
    return &entry;
}
