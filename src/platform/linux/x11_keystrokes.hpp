#pragma once
// Keystroke synthesis on an X11 display through the XTEST extension.

#include <optional>
#include <string>

#include "platform/keystrokes.hpp"

namespace platform::x11 {

// Types text key by key into the window that has the keyboard focus. A character that
// some key of the current keyboard map gives, alone or with Shift, is typed with that
// key; any other character is typed with a spare key code, mapped to the character's
// keysym for the time of the typing and cleared afterwards. A line feed is typed as
// Return and a tab as Tab; other control characters are skipped. No paste keystroke is
// ever sent.
class XTestKeystrokes final : public Keystrokes {
public:
    // `display`: the display's name; none means the DISPLAY variable.
    explicit XTestKeystrokes(std::optional<std::string> display = std::nullopt) : m_display(std::move(display)) {}

    // Opens the X libraries the first time there is a display to try. Fails with "cannot
    // open the X display <name>" without a display, "cannot load <library>: ..." when an
    // X library cannot be opened, or "the X display has no XTEST extension".
    [[nodiscard]] std::expected<std::unique_ptr<KeystrokeTyper>, std::string> connect() override;

private:
    std::optional<std::string> m_display;
};

}  // namespace platform::x11
