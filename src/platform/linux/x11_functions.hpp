#pragma once
// The functions of libX11 that the keyboard listener and the typing call. The library is
// opened the first time the services have a display to try (libraries_for_display in
// x11_display.hpp), never in a process without one.

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <expected>
#include <string>

namespace platform::x11 {

// One member per function, named after it without the "X" and in lower case.
struct X11Functions {
    decltype(&::XOpenDisplay) open_display = nullptr;
    decltype(&::XCloseDisplay) close_display = nullptr;
    decltype(&::XSync) sync = nullptr;
    decltype(&::XFree) free = nullptr;
    decltype(&::XPending) pending = nullptr;
    decltype(&::XEventsQueued) events_queued = nullptr;
    decltype(&::XNextEvent) next_event = nullptr;
    decltype(&::XDisplayKeycodes) display_keycodes = nullptr;
    decltype(&::XGetKeyboardMapping) get_keyboard_mapping = nullptr;
    decltype(&::XChangeKeyboardMapping) change_keyboard_mapping = nullptr;
    decltype(&::XKeysymToKeycode) keysym_to_keycode = nullptr;
    decltype(&::XkbSelectEvents) xkb_select_events = nullptr;
    decltype(&::XkbGetMap) xkb_get_map = nullptr;
    decltype(&::XkbGetNames) xkb_get_names = nullptr;
    decltype(&::XkbFreeKeyboard) xkb_free_keyboard = nullptr;
};

// Opens libX11 on the first call and keeps it; later calls give the same table, or the
// same error ("cannot load libX11.so.6: ..."). Safe from any thread.
[[nodiscard]] std::expected<const X11Functions*, std::string> x11_functions();

}  // namespace platform::x11
