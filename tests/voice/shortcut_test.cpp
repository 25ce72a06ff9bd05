// The shortcut grammar of native dictation.

#include "voice/hotkey/shortcut.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using voice::hotkey::Hotkey;
using voice::hotkey::Key;
using voice::hotkey::parse_shortcut;

// One accepted spelling and the keys it must yield; a key named twice is written twice in the row.
struct Parsed {
    std::string text;
    Hotkey keys;
};

// The rows cover letter case, blanks around the whole text and around each part, and aliases. A
// modifier named without a side gives its left key, so "cmd" and "super" both give MetaLeft. The
// right-hand names and "fn" appear here only as whole shortcuts, because the table of refusals
// below expects "rightalt+k" and "fn+a" to fail.
TEST(ShortcutGrammar, every_name_and_alias_maps_to_its_key) {
    const std::vector<Parsed> cases = {
        {"Ctrl+Shift+K", {Key::ControlLeft, Key::ShiftLeft, Key::KeyK}},
        {"  RightAlt  ", {Key::AltRight}},
        {"rightcontrol", {Key::ControlRight}},
        {"RIGHTSHIFT", {Key::ShiftRight}},
        {"rightsuper", {Key::MetaRight}},
        {"Fn", {Key::Function}},
        {"alt+option", {Key::AltLeft, Key::AltLeft}},
        {"control+ctrl", {Key::ControlLeft, Key::ControlLeft}},
        {"cmd+command+meta+super+cmdorctrl+CommandOrControl",
         {Key::MetaLeft, Key::MetaLeft, Key::MetaLeft, Key::MetaLeft, Key::MetaLeft, Key::MetaLeft}},
        {"f1+F12+f7", {Key::F1, Key::F12, Key::F7}},
        {"tab+space+enter+return+escape", {Key::Tab, Key::Space, Key::Return, Key::Return, Key::Escape}},
        {"backspace+delete+insert", {Key::Backspace, Key::Delete, Key::Insert}},
        {"home+end+pageup+pagedown", {Key::Home, Key::End, Key::PageUp, Key::PageDown}},
        {"arrowup+arrowdown+arrowleft+arrowright", {Key::UpArrow, Key::DownArrow, Key::LeftArrow, Key::RightArrow}},
        {"capslock+numlock+scrolllock", {Key::CapsLock, Key::NumLock, Key::ScrollLock}},
        {"printscreen+pause+backquote", {Key::PrintScreen, Key::Pause, Key::BackQuote}},
        {"a+Z+keyb+KeyY", {Key::KeyA, Key::KeyZ, Key::KeyB, Key::KeyY}},
        {"digit0+Digit9", {Key::Num0, Key::Num9}},
        {"a+a", {Key::KeyA, Key::KeyA}},
        {" ctrl + shift + k ", {Key::ControlLeft, Key::ShiftLeft, Key::KeyK}},
        // The Kelvin sign lower-cases to the ASCII letter k.
        {"ctrl+\u212A", {Key::ControlLeft, Key::KeyK}},
    };
    for (const auto& [text, keys] : cases) {
        const auto parsed = parse_shortcut(text);
        // Stops the test before the result is dereferenced; the error is read only when this check
        // fails.
        ASSERT_TRUE(parsed.has_value()) << text << ": " << parsed.error();
        EXPECT_EQ(*parsed, keys) << text;
    }
}

// A refused spelling and its whole error text, which quotes the part after trimming and
// lower-casing.
struct Refused {
    std::string text;
    std::string error;
};

// The wording depends on the shape of the failing part. A single character is reported as an
// unknown letter, and "key1" likewise names only its "1"; "digitx" names the "x" as an unknown
// digit. Where the rest after the prefix is not exactly one character, as in "digit10" or "keyab",
// the whole part is an unknown key.
TEST(ShortcutGrammar, names_that_are_no_key_fail_with_the_part_that_named_none) {
    const std::vector<Refused> cases = {
        {"", "empty shortcut"},
        {" \t\u3000 ", "empty shortcut"},
        {"rightalt+k", "unknown key: rightalt"},
        {"fn+a", "unknown key: fn"},
        {"cmd+f13", "unknown key: f13"},
        {"cmd+f0", "unknown key: f0"},
        {"Ctrl+Foo", "unknown key: foo"},
        {"ctrl++", "unknown key: "},
        {"ctrl+", "unknown key: "},
        {"a++b", "unknown key: "},
        {"1", "unknown letter: 1"},
        {"ctrl+ ; ", "unknown letter: ;"},
        {"key1", "unknown letter: 1"},
        {"digitx", "unknown digit: x"},
        {"digit", "unknown key: digit"},
        {"digit10", "unknown key: digit10"},
        {"keyab", "unknown key: keyab"},
        // Full lower-casing: the capital I with a dot becomes an i with a combining dot,
        // which is not the ASCII letter i.
        {"ctrl+\u0130", "unknown key: i\u0307"},
        {"ctrl+\u00C4", "unknown key: \u00E4"},
        // The first failing part decides, even when a later part fails differently.
        {"foo+1", "unknown key: foo"},
    };
    for (const auto& [text, error] : cases) {
        const auto parsed = parse_shortcut(text);
        // Must hold before error() is read, which has no meaning on a parsed shortcut.
        ASSERT_FALSE(parsed.has_value()) << text;
        EXPECT_EQ(parsed.error(), error) << text;
    }
}

TEST(ShortcutGrammar, a_hotkey_is_active_when_all_its_keys_are_held) {
    using voice::hotkey::is_hotkey_active;
    const Hotkey ctrl_k{Key::ControlLeft, Key::KeyK};
    // Extra held keys do no harm: the hotkey needs its own keys among those held, not an exact
    // match.
    EXPECT_TRUE(is_hotkey_active({Key::ControlLeft, Key::KeyK}, ctrl_k));
    EXPECT_TRUE(is_hotkey_active({Key::ControlLeft, Key::KeyK, Key::MetaLeft}, ctrl_k));
    EXPECT_FALSE(is_hotkey_active({Key::KeyK}, ctrl_k));
    EXPECT_FALSE(is_hotkey_active({}, ctrl_k));
    // With no keys to miss, an empty hotkey counts as active even when nothing is held.
    EXPECT_TRUE(is_hotkey_active({}, Hotkey{}));
    // A key listed twice is satisfied by the one held key.
    EXPECT_TRUE(is_hotkey_active({Key::KeyA}, Hotkey{Key::KeyA, Key::KeyA}));
}

}  // namespace
