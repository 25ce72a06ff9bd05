#include "clear_fullscreen_escape/clear_fullscreen_escape.hpp"

#include "base/log.hpp"

namespace clear_fullscreen_escape {

void clear_escape_in_menu(shell::AppMenu& menu) {
    for (auto& item : menu.items) {
        if (item.key_equivalent == shell::escape_key_equivalent) item.key_equivalent.clear();
        if (item.submenu) clear_escape_in_menu(*item.submenu);
    }
}

void clear_fullscreen_escape(const shell::App& app) {
    // Menu work belongs to the main thread, where its one caller posts it: a call from
    // anywhere else is a broken invariant of the host.
    if (!app.is_main_thread()) base::internal_error("clear_fullscreen_escape called off the main thread");
    auto menu = app.application_menu();
    if (!menu) return;
    clear_escape_in_menu(*menu);
    // A backend that cannot replace its menu keeps the old one; nothing else depends on it.
    (void)app.set_application_menu(std::move(*menu));
}

}  // namespace clear_fullscreen_escape
