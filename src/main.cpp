#include "lib/run.hpp"
#include "lib/second_launch.hpp"

#ifdef KELO_LINUX_PLATFORM
#include "platform/linux/services.hpp"
#endif
#ifdef KELO_WITH_GTK
#include "base/log.hpp"
#include "shell/gtk/backend.hpp"
#endif
#ifdef KELO_GTK_CLIPBOARD
#include "platform/linux/gtk_clipboard.hpp"
#endif

// Of its command line the host reads only deep-link URLs, which a running host may take
// over. It runs on the user's display when there is one, and headless otherwise.
int main(int argc, char** argv) {
    lib::offer_launch_to_running_host(argc, argv);
#ifdef KELO_LINUX_PLATFORM
    platform::install_linux_services();
#endif
#ifdef KELO_GTK_CLIPBOARD
    // On this thread, which runs GTK's main loop when the program has a display.
    platform::gtk::install_gtk_clipboard();
#endif
#ifdef KELO_WITH_GTK
    if (shell::gtk::display_present()) {
        // A display that is named but does not answer (its server has ended) leaves the
        // host as it is without one.
        if (auto opened = shell::gtk::open_display(); !opened) {
            base::log("GTK: " + opened.error() + "; running headless");
        } else {
            lib::run(lib::Backend{shell::gtk::backend(), shell::gtk::floating_panel_plugin()});
        }
    }
#endif
    lib::run();
}
