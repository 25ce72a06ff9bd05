// The global-shortcut component's shortcut syntax.

#include "shell/shortcut.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Case {
    std::string text;
    std::uint8_t modifiers;
    std::string key;
};

TEST(ShellShortcut, modifiers_and_one_key_are_read_without_regard_to_case) {
    using S = shell::Shortcut;
    // Modifiers form a bit set, so their order in the text does not matter: "Option+Cmd+7" gives
    // Alt | Super. Aliases come out under one key name, as "esc" does as "Escape".
    const std::vector<Case> cases = {
        {"Escape", 0, "Escape"},
        {"esc", 0, "Escape"},
        {"CommandOrControl+Shift+Space", S::Super | S::Shift, "Space"},
        {" ctrl + alt + k ", S::Control | S::Alt, "K"},
        {"Option+Cmd+7", S::Alt | S::Super, "7"},
        {"Meta+F24", S::Super, "F24"},
        {"super+ArrowUp", S::Super, "Up"},
        {"Control+Shift+Escape", S::Control | S::Shift, "Escape"},
    };
    for (const auto& [text, modifiers, key] : cases) {
        const auto parsed = shell::parse_shortcut(text);
        // The streamed error() is evaluated just when the assertion fails, which is when there is
        // an error to read.
        ASSERT_TRUE(parsed.has_value()) << text << ": " << parsed.error();
        EXPECT_EQ(parsed->modifiers, modifiers) << text;
        EXPECT_EQ(parsed->key, key) << text;
    }
}

TEST(ShellShortcut, texts_without_exactly_one_known_key_are_refused) {
    // F24 is accepted above, so F25 marks the end of the range, and F01 shows that a leading zero
    // is refused. "Ctrl+" leaves an empty part after the plus, hence the message that ends without
    // a name.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "shortcut is empty"},
        {"  ", "shortcut is empty"},
        {"Alt+Spacebar", "unknown shortcut key: Spacebar"},
        {"Ctrl+F25", "unknown shortcut key: F25"},
        {"Ctrl+F01", "unknown shortcut key: F01"},
        {"Ctrl+", "unknown shortcut key: "},
        {"Ctrl+Shift", "shortcut has no key: Ctrl+Shift"},
        {"A+B", "shortcut has more than one key: A+B"},
    };
    for (const auto& [text, error] : cases) {
        const auto parsed = shell::parse_shortcut(text);
        ASSERT_FALSE(parsed.has_value()) << text;
        EXPECT_EQ(parsed.error(), error) << text;
    }
}

}  // namespace
