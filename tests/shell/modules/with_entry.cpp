// A module with the GTK module's entry point whose record says where it came from: the
// loader's tests open it in place of the real module, which needs the program's symbols.

#include "shell/gtk/module.hpp"

namespace {

std::expected<void, std::string> open_no_display() {
    return std::unexpected(std::string("opened through the test module"));
}

}  // namespace

extern "C" __attribute__((visibility("default"))) const shell::gtk::ModuleEntry* kelo_gtk_backend_v1() {
    static const shell::gtk::ModuleEntry entry{
        .install_clipboard = nullptr, .open_display = open_no_display, .backend = nullptr, .floating_panel_plugin = nullptr};
    return &entry;
}
