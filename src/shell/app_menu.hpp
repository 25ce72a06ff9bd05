#pragma once
// The application menu (the menu bar's menus) as plain values: what a backend shows,
// and what the application may read and replace.

#include <optional>
#include <string>
#include <vector>

namespace shell {

// The keys held with an item's key equivalent.
struct KeyModifiers {
    bool command = false;
    bool shift = false;
    bool option = false;
    bool control = false;
    bool operator==(const KeyModifiers&) const = default;
};

// The Escape key as a key equivalent.
inline constexpr std::string_view escape_key_equivalent = "\x1b";

struct AppMenuItem;

struct AppMenu {
    std::string title;
    std::vector<AppMenuItem> items;
    bool operator==(const AppMenu&) const;
};

struct AppMenuItem {
    std::string id;  // what the backend reports when the item is chosen
    std::string title;
    // The key that chooses the item together with `modifiers`; "" for none.
    std::string key_equivalent;
    KeyModifiers modifiers;
    std::optional<AppMenu> submenu;
    bool operator==(const AppMenuItem&) const = default;
};

inline bool AppMenu::operator==(const AppMenu&) const = default;

}  // namespace shell
