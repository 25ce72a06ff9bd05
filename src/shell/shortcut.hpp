#pragma once
// The global-shortcut component's own shortcut syntax: modifiers and one key joined by
// "+", as in "CommandOrControl+Shift+Space" or "Escape". Names are compared without
// regard to ASCII case, and white space around each name is ignored. A text must be
// parsed before the component registers it.
//
// Modifiers: "Shift"; "Control" or "Ctrl"; "Alt" or "Option"; "Super", "Command", "Cmd"
// or "Meta"; "CommandOrControl" or "CmdOrCtrl" (the Command key on the Mac).
// Keys: "A" to "Z", "0" to "9", "F1" to "F24", "Escape" ("Esc"), "Space", "Enter"
// ("Return"), "Tab", "Backspace", "Delete", "Insert", "Home", "End", "PageUp",
// "PageDown", "Up", "Down", "Left", "Right" (also "ArrowUp" and so on), "CapsLock",
// "NumLock", "ScrollLock", "PrintScreen", "Pause", "Backquote", "Minus", "Equal",
// "BracketLeft", "BracketRight", "Backslash", "Semicolon", "Quote", "Comma", "Period"
// and "Slash". The letters, the digits and "Backquote" name the key in that place on a US
// keyboard, whatever the layout makes it type.
//
// Pure functions; safe from any thread.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace shell {

struct Shortcut {
    enum Modifier : std::uint8_t { Shift = 1, Control = 2, Alt = 4, Super = 8 };
    std::uint8_t modifiers = 0;  // a set of Modifier bits
    // The key's canonical name from the list above: "A", "7", "F5", "Escape", "Space", ...
    std::string key;
};

// Fails with "shortcut is empty", "unknown shortcut key: <name>", "shortcut has no key:
// <text>" or "shortcut has more than one key: <text>".
[[nodiscard]] std::expected<Shortcut, std::string> parse_shortcut(std::string_view text);

}  // namespace shell
