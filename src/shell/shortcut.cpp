/*
 * Turns shortcut text, parts joined by '+', into a set of modifier bits and one canonical key
 * name. parse_shortcut trims and lower-cases each part, then tries it as a modifier and after that
 * as a key. Both lookups compare exactly, so they depend on that lower-casing. The first part that
 * fits neither ends the parse with an error, and no partial shortcut is returned.
 */
#include "shell/shortcut.hpp"

#include <array>
#include <optional>
#include <utility>

#include "base/text.hpp"

namespace shell {

namespace {

// Names must be lower case here. Keep the array size equal to the number of rows: a spare row
// would have an empty name and so accept an empty part, as in "ctrl+".
constexpr std::array<std::pair<std::string_view, std::uint8_t>, 11> modifier_names{{
    {"shift", Shortcut::Shift},
    {"control", Shortcut::Control},
    {"ctrl", Shortcut::Control},
    {"alt", Shortcut::Alt},
    {"option", Shortcut::Alt},
    {"super", Shortcut::Super},
    {"command", Shortcut::Super},
    {"cmd", Shortcut::Super},
    {"meta", Shortcut::Super},
    {"commandorcontrol", Shortcut::Super},
    {"cmdorctrl", Shortcut::Super},
}};

constexpr std::array<std::pair<std::string_view, std::string_view>, 37> key_names{{
    {"escape", "Escape"},        {"esc", "Escape"},           {"space", "Space"},
    {"enter", "Enter"},          {"return", "Enter"},         {"tab", "Tab"},
    {"backspace", "Backspace"},  {"delete", "Delete"},        {"insert", "Insert"},
    {"home", "Home"},            {"end", "End"},              {"pageup", "PageUp"},
    {"pagedown", "PageDown"},    {"up", "Up"},                {"down", "Down"},
    {"left", "Left"},            {"right", "Right"},          {"arrowup", "Up"},
    {"arrowdown", "Down"},       {"arrowleft", "Left"},       {"arrowright", "Right"},
    {"capslock", "CapsLock"},    {"numlock", "NumLock"},      {"scrolllock", "ScrollLock"},
    {"printscreen", "PrintScreen"}, {"pause", "Pause"},       {"backquote", "Backquote"},
    {"minus", "Minus"},          {"equal", "Equal"},          {"bracketleft", "BracketLeft"},
    {"bracketright", "BracketRight"}, {"backslash", "Backslash"}, {"semicolon", "Semicolon"},
    {"quote", "Quote"},          {"comma", "Comma"},          {"period", "Period"},
    {"slash", "Slash"},
}};

std::optional<std::uint8_t> modifier(std::string_view name) {
    for (const auto& [text, bit] : modifier_names) {
        if (text == name) return bit;
    }
    return std::nullopt;
}

std::optional<std::string> key(std::string_view name) {
    if (name.size() == 1 && ((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= '0' && name[0] <= '9'))) {
        const char c = name[0];
        return std::string(1, c >= 'a' ? static_cast<char>(c - 'a' + 'A') : c);
    }
    // A lone "f" was already taken as a letter. "f5" gives "F5", while "f05" and "f25" are
    // refused. Returning early loses nothing, since no name in key_names starts with 'f'.
    if (name.size() >= 2 && name.size() <= 3 && name[0] == 'f') {
        int number = 0;
        for (const char c : name.substr(1)) {
            if (c < '0' || c > '9') return std::nullopt;
            number = number * 10 + (c - '0');
        }
        if (name[1] != '0' && number >= 1 && number <= 24) return "F" + std::to_string(number);
        return std::nullopt;
    }
    for (const auto& [text, canonical] : key_names) {
        if (text == name) return std::string(canonical);
    }
    return std::nullopt;
}

}  // namespace

std::expected<Shortcut, std::string> parse_shortcut(std::string_view text) {
    if (base::trim(text).empty()) return std::unexpected(std::string("shortcut is empty"));
    Shortcut shortcut;
    bool has_key = false;
    std::size_t begin = 0;
    for (;;) {
        const std::size_t plus = text.find('+', begin);
        // Without a further '+' the count is npos, which takes the rest of the text. "Ctrl+K"
        // yields "Ctrl", then "K"; "ctrl++" yields empty parts, which fail as unknown keys.
        const std::string_view raw = text.substr(begin, plus == std::string_view::npos ? plus : plus - begin);
        const std::string name = base::ascii_lower(base::trim(raw));
        if (auto bit = modifier(name)) {
            // Repeated modifiers or aliases merge into one bit, and modifiers may also follow the
            // key.
            shortcut.modifiers |= *bit;
        } else if (auto named = key(name)) {
            // Even the same key twice, as in "a+a", is refused.
            if (has_key) return std::unexpected("shortcut has more than one key: " + std::string(text));
            shortcut.key = *named;
            has_key = true;
        } else {
            return std::unexpected("unknown shortcut key: " + std::string(base::trim(raw)));
        }
        if (plus == std::string_view::npos) break;
        begin = plus + 1;
    }
    // Reached by modifiers alone, such as "ctrl+shift".
    if (!has_key) return std::unexpected("shortcut has no key: " + std::string(text));
    return shortcut;
}

}  // namespace shell
