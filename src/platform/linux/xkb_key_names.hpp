#pragma once
// The XKB position names of a keyboard's key codes ("AE01", "AC01", "LFSH"...), read from
// the X server. A name says where a key sits, whatever the layout makes it type.
// Header-only, so that the GTK backend's key grabs use it without linking the Linux
// services' library.

#include <X11/XKBlib.h>

#include <array>
#include <cstring>
#include <optional>
#include <string>

namespace platform::x11 {

// Indexed by key code; empty where the keyboard names no key.
using KeyNames = std::array<std::string, 256>;

// The XKB functions of libX11 that reading the names takes: the Linux services open the
// library when they first need it and pass the functions they found; the GTK backend
// links the library and passes its own.
struct XkbNameFunctions {
    decltype(&::XkbGetMap) get_map;
    decltype(&::XkbGetNames) get_names;
    decltype(&::XkbFreeKeyboard) free_keyboard;
};

// The name of every key code of the core keyboard as the server has it now; none when
// the server has no XKB or this connection does not use it (XKB_DISABLE set). Makes
// round trips on `display`; call it where that connection is used.
inline std::optional<KeyNames> xkb_key_names(const XkbNameFunctions& xkb, Display* display) {
    XkbDescPtr keyboard = xkb.get_map(display, 0, XkbUseCoreKbd);
    if (!keyboard) return std::nullopt;
    std::optional<KeyNames> names;
    if (xkb.get_names(display, XkbKeyNamesMask, keyboard) == Success && keyboard->names && keyboard->names->keys) {
        names.emplace();
        for (int code = keyboard->min_key_code; code <= keyboard->max_key_code && code < 256; ++code) {
            const char* name = keyboard->names->keys[code].name;
            (*names)[static_cast<std::size_t>(code)] = std::string(name, ::strnlen(name, XkbKeyNameLength));
        }
    }
    xkb.free_keyboard(keyboard, 0, True);
    return names;
}

}  // namespace platform::x11
