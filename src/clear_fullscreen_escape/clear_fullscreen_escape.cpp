#include "clear_fullscreen_escape/clear_fullscreen_escape.hpp"

namespace clear_fullscreen_escape {

void clear_escape_in_menu(shell::AppMenu& menu) {
    for (auto& item : menu.items) {
        if (item.key_equivalent == shell::escape_key_equivalent) item.key_equivalent.clear();
        if (item.submenu) clear_escape_in_menu(*item.submenu);
    }
}

void clear_fullscreen_escape(const shell::App& app) {
    auto menu = app.application_menu();
    if (!menu) return;
    clear_escape_in_menu(*menu);
    // A backend that cannot replace its menu keeps the old one; nothing else depends on it.
    (void)app.set_application_menu(std::move(*menu));
}

}  // namespace clear_fullscreen_escape
