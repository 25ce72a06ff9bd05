#pragma once
// The shortcut grammar of native dictation: the text chosen in the web user interface
// ("Ctrl+Shift+K", "rightalt") as the list of keys that must be held.

#include <expected>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/keyboard_listener.hpp"

namespace voice::hotkey {

using Key = platform::Key;

// The keys that must all be held, in the order written. Never empty when it comes from
// parse_shortcut; a key written twice is there twice.
using Hotkey = std::vector<Key>;

// Parses a shortcut text. The whole text, trimmed and lower-cased, may be one of
// "rightalt", "rightcontrol", "rightshift", "rightsuper" and "fn"; otherwise it is split at
// every "+" (empty parts included) and each part, trimmed and lower-cased, names one key.
// Errors: "empty shortcut"; "unknown letter: " with a single ASCII character that is no
// letter (also after "key"); "unknown digit: " with the character after "digit" that is
// no digit; "unknown key: " with any other part that names no key. Lower-casing text
// that is not ASCII needs ICU: where ICU cannot be loaded, such a text fails with the
// loader's error.
[[nodiscard]] std::expected<Hotkey, std::string> parse_shortcut(std::string_view text);

// Whether every key of `hotkey` is in `held` (extra keys do not matter; an empty hotkey
// counts as held).
bool is_hotkey_active(const std::set<Key>& held, const Hotkey& hotkey);

}  // namespace voice::hotkey
