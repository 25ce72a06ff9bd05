#pragma once
// Removes every Escape key equivalent from the application menu, in all its submenus,
// so that the Escape key never chooses a menu command (full screen is left with Escape
// by the pages, not by the menu). Runs once, about a second after set-up; items added
// later are not visited. Main thread only, like all menu work.

#include "shell/shell.hpp"

namespace clear_fullscreen_escape {

// Clears the application menu when there is one; without one nothing happens and
// nothing is logged. Main thread only: called on any other thread it ends the process
// with an internal error.
void clear_fullscreen_escape(const shell::App& app);

// Clears the items of `menu` whose key equivalent is Escape, whatever their modifiers,
// and does the same in each submenu, depth first before the next item. Titles,
// modifiers and other key equivalents stay.
void clear_escape_in_menu(shell::AppMenu& menu);

}  // namespace clear_fullscreen_escape
