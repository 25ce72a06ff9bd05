#pragma once
// Whether this process was given a display server to connect to. The program asks before
// it loads any toolkit, and the GTK clipboard before it connects.

#include <cstdlib>

namespace platform {

// DISPLAY or WAYLAND_DISPLAY is set and not empty. Any thread.
inline bool display_named() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value && *value) return true;
    }
    return false;
}

}  // namespace platform
