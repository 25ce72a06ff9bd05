#pragma once
// Where the letter, digit and backquote keys sit on a keyboard, in the names XKB gives
// key positions: the row letter and column of the key ("AE01" is the top row's first
// digit key, "AD01" the first letter key of the row below, "TLDE" the key left of the
// digits). A key in one of these places is that `Key` whatever the layout makes it type,
// so a French keyboard's "AD01", which types a, is Key::KeyQ, as on a US keyboard.
//
// Pure functions; safe from any thread.

#include <optional>
#include <string_view>

#include "platform/keyboard_listener.hpp"

namespace platform {

// The key at the XKB position `xkb_name` (up to four characters, as XKB spells them);
// none for positions that hold no letter, digit or backquote key.
[[nodiscard]] std::optional<Key> key_at_position(std::string_view xkb_name);

// The XKB position of a letter, digit or backquote key; none for every other key, whose
// name does not follow from its place.
[[nodiscard]] std::optional<std::string_view> position_of_key(Key key);

}  // namespace platform
