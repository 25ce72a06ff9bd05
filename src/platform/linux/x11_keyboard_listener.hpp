#pragma once
// The system-wide keyboard listener on an X11 display, through the RECORD extension:
// it sees the key events of every client without taking any of them away.

#include <mutex>
#include <optional>
#include <string>

#include "base/unique_fd.hpp"
#include "platform/keyboard_listener.hpp"

namespace platform::x11 {

// Letter, digit and backquote keys are named by their place on the keyboard (the XKB
// names of key positions, platform/key_positions.hpp), so a layout that types other
// characters there changes nothing. The other keys are named by the keysym they give
// without modifiers in the first group of the keyboard map. Both are taken from the
// keyboard as it is when listening begins and again after every change of its layout or
// map; keys without a name are unnamed_key(key code). Where the connection has no XKB, letters, digits and the backquote key too are
// named by the keysym they give. Pointer buttons and motion are reported as other events.
//
// The server's key repeat sends a release and a press of the held key at the same
// instant; such a pair is reported as the press alone, so a held key never seems to be
// let go. A release therefore reaches the callback only once nothing else has come
// from the server for a few milliseconds or another event follows.
class XRecordKeyboardListener final : public KeyboardListener {
public:
    // `display`: the display's name; none means the DISPLAY variable.
    explicit XRecordKeyboardListener(std::optional<std::string> display = std::nullopt);
    // Ends every listen call under way and waits for none; see stop.
    ~XRecordKeyboardListener() override;

    std::string_view short_name() const override { return "X11 keyboard"; }
    // Blocks while listening. Opens the X libraries the first time there is a display to
    // try. Fails with "cannot open the X display <name>", "cannot load <library>: ..."
    // when an X library cannot be opened, "the X display has no RECORD extension" or
    // "cannot record the keyboard" before any event; ends without an error after stop.
    [[nodiscard]] std::expected<void, std::string> listen(InputCallback callback) override;

    // Makes every listen call under way, and every later one, return. Safe from any thread.
    void stop();

private:
    std::optional<std::string> m_display;
    base::UniqueFd m_stop_read;
    base::UniqueFd m_stop_write;
};

}  // namespace platform::x11
