// The GTK module's entry point: the one symbol the program looks up in it.

#include "shell/gtk/module.hpp"

#include "platform/dialog.hpp"
#include "platform/linux/gtk_clipboard.hpp"
#include "shell/gtk/backend.hpp"

namespace {

void show_start_up_dialog(const std::string& title, const std::string& text, platform::DialogStyle style) {
    shell::gtk::show_message_dialog(title, text,
                                    style == platform::DialogStyle::Critical ? shell::DialogKind::Error
                                                                             : shell::DialogKind::Warning);
}

// Once GTK has the display, the start-up checks' dialogs appear on it, where the user who
// started the program from the desktop sees them.
std::expected<void, std::string> open_display() {
    auto opened = shell::gtk::open_display();
    if (opened) platform::set_message_dialog(show_start_up_dialog);
    return opened;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) const shell::gtk::ModuleEntry* kelo_gtk_backend_v1() {
    static const shell::gtk::ModuleEntry entry{
        .install_clipboard = platform::gtk::install_gtk_clipboard,
        .open_display = open_display,
        .backend = shell::gtk::backend,
        .floating_panel_plugin = shell::gtk::floating_panel_plugin,
    };
    return &entry;
}
