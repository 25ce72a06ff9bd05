#include "platform/linux/x11_functions.hpp"

#include "base/shared_library.hpp"

namespace platform::x11 {

std::expected<const X11Functions*, std::string> x11_functions() {
    static const auto loaded = base::open_library<X11Functions>(KELO_X11_SONAME, [](auto& bind, X11Functions& f) {
        bind(f.open_display, "XOpenDisplay");
        bind(f.close_display, "XCloseDisplay");
        bind(f.sync, "XSync");
        bind(f.free, "XFree");
        bind(f.pending, "XPending");
        bind(f.events_queued, "XEventsQueued");
        bind(f.next_event, "XNextEvent");
        bind(f.display_keycodes, "XDisplayKeycodes");
        bind(f.get_keyboard_mapping, "XGetKeyboardMapping");
        bind(f.change_keyboard_mapping, "XChangeKeyboardMapping");
        bind(f.keysym_to_keycode, "XKeysymToKeycode");
        bind(f.xkb_select_events, "XkbSelectEvents");
        bind(f.xkb_get_map, "XkbGetMap");
        bind(f.xkb_get_names, "XkbGetNames");
        bind(f.xkb_free_keyboard, "XkbFreeKeyboard");
    });
    return base::table_of(loaded);
}

}  // namespace platform::x11
