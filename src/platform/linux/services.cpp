#include "platform/linux/services.hpp"

#include <cstdlib>
#include <memory>
#include <string>

#include "base/log.hpp"
#include "platform/audio_input.hpp"
#include "platform/keyboard_listener.hpp"
#include "platform/keystrokes.hpp"
#include "platform/linux/pulse_audio_input.hpp"
#include "platform/linux/x11_display.hpp"
#include "platform/linux/x11_keyboard_listener.hpp"
#include "platform/linux/x11_keystrokes.hpp"

// Last: X defines KeyPress and KeyRelease as macros, which the headers above use as names.
#include "platform/linux/x11_functions.hpp"

namespace platform {

namespace {

// Says once, at start, when there is no X display or the X libraries cannot be opened:
// every X11 service then fails on use with its own error, which its callers report as
// they report any failure of the layer. Without DISPLAY the libraries are not loaded.
void log_missing_display() {
    const auto libraries = x11::libraries_for_display(std::nullopt);
    if (libraries) {
        if (Display* display = libraries->x11->open_display(nullptr)) {
            libraries->x11->close_display(display);
            return;
        }
    }
    const std::string reason = libraries ? x11::display_unavailable(std::nullopt) : libraries.error();
    base::log("X11: " + reason + "; keyboard listening and typing are unavailable");
}

}  // namespace

void install_linux_services() {
    set_audio_input(std::make_shared<pulse::PulseAudioInput>());
    set_keystrokes(std::make_shared<x11::XTestKeystrokes>());
    set_keyboard_listener(std::make_shared<x11::XRecordKeyboardListener>());
    log_missing_display();
}

}  // namespace platform
