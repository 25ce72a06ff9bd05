#include "voice/hotkey/shortcut.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "base/text.hpp"
#include "shell/icu_functions.hpp"

namespace voice::hotkey {

namespace {

// Full Unicode lower-casing (so "İ" becomes "i" and a combining dot, and a final capital
// sigma becomes "ς"). Text that is not valid UTF-8 is lower-cased after its invalid
// bytes have been replaced. ASCII text is lower-cased without ICU; other text fails with
// the loader's error when ICU cannot be loaded.
std::expected<std::string, std::string> unicode_lower(std::string_view text) {
    if (std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        return base::ascii_lower(text);
    }
    auto loaded = shell::icu_functions();
    if (!loaded) return std::unexpected(loaded.error());
    const shell::IcuFunctions& icu = **loaded;
    const std::string valid = base::to_utf8_lossy(text);
    UErrorCode status = U_ZERO_ERROR;
    std::int32_t length = 0;
    icu.str_from_utf8(nullptr, 0, &length, valid.data(), static_cast<std::int32_t>(valid.size()), &status);
    std::u16string wide(static_cast<std::size_t>(length), u'\0');
    status = U_ZERO_ERROR;
    icu.str_from_utf8(wide.data(), length, nullptr, valid.data(), static_cast<std::int32_t>(valid.size()), &status);
    if (U_FAILURE(status)) return base::ascii_lower(valid);

    status = U_ZERO_ERROR;
    const std::int32_t lower_length = icu.str_to_lower(nullptr, 0, wide.data(), length, "", &status);
    std::u16string lower(static_cast<std::size_t>(lower_length), u'\0');
    status = U_ZERO_ERROR;
    icu.str_to_lower(lower.data(), lower_length, wide.data(), length, "", &status);
    if (U_FAILURE(status)) return base::ascii_lower(valid);

    status = U_ZERO_ERROR;
    std::int32_t out_length = 0;
    icu.str_to_utf8(nullptr, 0, &out_length, lower.data(), lower_length, &status);
    std::string out(static_cast<std::size_t>(out_length), '\0');
    status = U_ZERO_ERROR;
    icu.str_to_utf8(out.data(), out_length, nullptr, lower.data(), lower_length, &status);
    if (U_FAILURE(status)) return base::ascii_lower(valid);
    return out;
}

constexpr std::array<std::pair<std::string_view, Key>, 5> whole_text_names{{
    {"rightalt", Key::AltRight},
    {"rightcontrol", Key::ControlRight},
    {"rightshift", Key::ShiftRight},
    {"rightsuper", Key::MetaRight},
    {"fn", Key::Function},
}};

constexpr std::array<std::pair<std::string_view, Key>, 45> part_names{{
    {"alt", Key::AltLeft},         {"option", Key::AltLeft},
    {"ctrl", Key::ControlLeft},    {"control", Key::ControlLeft},
    {"shift", Key::ShiftLeft},
    {"cmd", Key::MetaLeft},        {"command", Key::MetaLeft},       {"meta", Key::MetaLeft},
    {"super", Key::MetaLeft},      {"cmdorctrl", Key::MetaLeft},     {"commandorcontrol", Key::MetaLeft},
    {"f1", Key::F1},   {"f2", Key::F2},   {"f3", Key::F3},   {"f4", Key::F4},
    {"f5", Key::F5},   {"f6", Key::F6},   {"f7", Key::F7},   {"f8", Key::F8},
    {"f9", Key::F9},   {"f10", Key::F10}, {"f11", Key::F11}, {"f12", Key::F12},
    {"tab", Key::Tab},             {"space", Key::Space},
    {"enter", Key::Return},        {"return", Key::Return},
    {"escape", Key::Escape},       {"backspace", Key::Backspace},    {"delete", Key::Delete},
    {"insert", Key::Insert},       {"home", Key::Home},              {"end", Key::End},
    {"pageup", Key::PageUp},       {"pagedown", Key::PageDown},
    {"arrowup", Key::UpArrow},     {"arrowdown", Key::DownArrow},
    {"arrowleft", Key::LeftArrow}, {"arrowright", Key::RightArrow},
    {"capslock", Key::CapsLock},   {"numlock", Key::NumLock},        {"scrolllock", Key::ScrollLock},
    {"printscreen", Key::PrintScreen}, {"pause", Key::Pause},        {"backquote", Key::BackQuote},
}};

std::optional<Key> find_name(std::string_view name, const auto& table) {
    for (const auto& [text, key] : table) {
        if (text == name) return key;
    }
    return std::nullopt;
}

bool is_ascii(char c) { return static_cast<unsigned char>(c) < 0x80; }

// The key of one ASCII letter, or the "unknown letter" error.
std::expected<Key, std::string> letter_key(char c) {
    if (c < 'a' || c > 'z') return std::unexpected("unknown letter: " + std::string(1, c));
    return static_cast<Key>(static_cast<std::uint32_t>(Key::KeyA) + static_cast<std::uint32_t>(c - 'a'));
}

std::expected<Key, std::string> part_key(std::string_view raw_part) {
    const auto lowered = unicode_lower(base::trim(raw_part));
    if (!lowered) return std::unexpected(lowered.error());
    const std::string& part = *lowered;
    if (auto named = find_name(part, part_names)) return *named;
    // Lower-casing leaves no ASCII capital, so a letter here is already "a" to "z".
    if (part.size() == 1 && is_ascii(part[0])) return letter_key(part[0]);
    if (part.size() == 4 && part.starts_with("key") && is_ascii(part[3])) return letter_key(part[3]);
    if (part.size() == 6 && part.starts_with("digit") && is_ascii(part[5])) {
        const char c = part[5];
        if (c < '0' || c > '9') return std::unexpected("unknown digit: " + std::string(1, c));
        return static_cast<Key>(static_cast<std::uint32_t>(Key::Num0) + static_cast<std::uint32_t>(c - '0'));
    }
    return std::unexpected("unknown key: " + part);
}

}  // namespace

std::expected<Hotkey, std::string> parse_shortcut(std::string_view text) {
    const auto lowered = unicode_lower(base::trim(text));
    if (!lowered) return std::unexpected(lowered.error());
    const std::string& whole = *lowered;
    if (whole.empty()) return std::unexpected(std::string("empty shortcut"));
    if (auto named = find_name(whole, whole_text_names)) return Hotkey{*named};

    Hotkey hotkey;
    std::size_t begin = 0;
    for (;;) {
        const std::size_t plus = text.find('+', begin);
        const std::string_view part = text.substr(begin, plus == std::string_view::npos ? plus : plus - begin);
        auto key = part_key(part);
        if (!key) return std::unexpected(key.error());
        hotkey.push_back(*key);
        if (plus == std::string_view::npos) break;
        begin = plus + 1;
    }
    return hotkey;
}

bool is_hotkey_active(const std::set<Key>& held, const Hotkey& hotkey) {
    return std::ranges::all_of(hotkey, [&](Key key) { return held.contains(key); });
}

}  // namespace voice::hotkey
