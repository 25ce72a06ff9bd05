#include "lib/run.hpp"
#include "lib/second_launch.hpp"

#ifdef KELO_LINUX_PLATFORM
#include "platform/linux/services.hpp"
#endif
#ifdef KELO_GTK_MODULE
#include "base/log.hpp"
#include "platform/display.hpp"
#include "shell/gtk_module.hpp"
#endif

#ifdef KELO_GTK_MODULE
namespace {

// With a display, the GTK module beside the executable gives the clipboard and the
// backend; the toolkit is loaded only then. Returns only when the host is to run
// headless: without a display, or when the module cannot be loaded or GTK cannot connect
// to the display, each said once in the log.
void run_on_display() {
    if (!platform::display_named()) {
        // As the clipboard through GTK says when it finds no display, without loading it.
        base::log("GTK: no display; the clipboard is kept within the host");
        return;
    }
    const auto path = shell::gtk::module_beside_executable();
    auto module = path ? shell::gtk::load_module(*path)
                       : std::expected<const shell::gtk::ModuleEntry*, std::string>(std::unexpected(path.error()));
    if (!module) {
        base::log("GTK: " + module.error() + "; running headless");
        return;
    }
    const shell::gtk::ModuleEntry& gtk = **module;
    // On this thread, which runs GTK's main loop when the program has a display.
    gtk.install_clipboard();
    // A display that is named but does not answer (its server has ended) leaves the host
    // as it is without one.
    if (auto opened = gtk.open_display(); !opened) {
        base::log("GTK: " + opened.error() + "; running headless");
        return;
    }
    lib::run(lib::Backend{gtk.backend(), gtk.floating_panel_plugin()});
}

}  // namespace
#endif

// A host of the same user that already runs takes this launch over, with the deep-link
// URLs of its command line, the one thing the host reads there. Otherwise the program
// runs on the user's display when there is one, and headless otherwise.
int main(int argc, char** argv) {
    lib::offer_launch_to_running_host(argc, argv);
#ifdef KELO_LINUX_PLATFORM
    platform::install_linux_services();
#endif
#ifdef KELO_GTK_MODULE
    run_on_display();
#endif
    lib::run();
}
