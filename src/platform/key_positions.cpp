/*
 * Translates between XKB position names and keys by scanning one constant table in either
 * direction. Each name and each key stands in the table once, so a key found by its position leads
 * back to that same position.
 */
#include "platform/key_positions.hpp"

#include <array>
#include <utility>

namespace platform {

namespace {

// The places of a US keyboard's letters and digits, row by row from the digits down.
constexpr std::array<std::pair<std::string_view, Key>, 37> positions = {{
    {"TLDE", Key::BackQuote},
    {"AE01", Key::Num1}, {"AE02", Key::Num2}, {"AE03", Key::Num3}, {"AE04", Key::Num4}, {"AE05", Key::Num5},
    {"AE06", Key::Num6}, {"AE07", Key::Num7}, {"AE08", Key::Num8}, {"AE09", Key::Num9}, {"AE10", Key::Num0},
    {"AD01", Key::KeyQ}, {"AD02", Key::KeyW}, {"AD03", Key::KeyE}, {"AD04", Key::KeyR}, {"AD05", Key::KeyT},
    {"AD06", Key::KeyY}, {"AD07", Key::KeyU}, {"AD08", Key::KeyI}, {"AD09", Key::KeyO}, {"AD10", Key::KeyP},
    {"AC01", Key::KeyA}, {"AC02", Key::KeyS}, {"AC03", Key::KeyD}, {"AC04", Key::KeyF}, {"AC05", Key::KeyG},
    {"AC06", Key::KeyH}, {"AC07", Key::KeyJ}, {"AC08", Key::KeyK}, {"AC09", Key::KeyL},
    {"AB01", Key::KeyZ}, {"AB02", Key::KeyX}, {"AB03", Key::KeyC}, {"AB04", Key::KeyV}, {"AB05", Key::KeyB},
    {"AB06", Key::KeyN}, {"AB07", Key::KeyM},
}};

}  // namespace

// The match is exact, including case and length: "AD01" gives Key::KeyQ, while "ad01" or an empty
// name gives none.
std::optional<Key> key_at_position(std::string_view xkb_name) {
    for (const auto& [name, key] : positions) {
        if (name == xkb_name) return key;
    }
    return std::nullopt;
}

// The returned view points into a string literal of the table, so it stays valid for the whole
// run.
std::optional<std::string_view> position_of_key(Key key) {
    for (const auto& [name, placed] : positions) {
        if (placed == key) return name;
    }
    return std::nullopt;
}

}  // namespace platform
