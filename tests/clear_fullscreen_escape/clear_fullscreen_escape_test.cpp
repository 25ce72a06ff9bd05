// Escape key equivalents leave the application menu of the headless shell.

#include "clear_fullscreen_escape/clear_fullscreen_escape.hpp"

#include <gtest/gtest.h>

#include "shell/harness.hpp"

namespace clear_fullscreen_escape {
namespace {

using shell::AppMenu;
using shell::AppMenuItem;
using shell::KeyModifiers;

const std::string escape(shell::escape_key_equivalent);

AppMenuItem item(std::string id, std::string key, KeyModifiers modifiers = {}, std::optional<AppMenu> submenu = {}) {
    return AppMenuItem{id, "Title of " + id, std::move(key), modifiers, std::move(submenu)};
}

// A menu bar with Escape at the top, with Command, in a submenu two levels deep, and
// beside other key equivalents.
AppMenu menu_bar() {
    AppMenu deep{"Deep", {item("deep-escape", escape), item("deep-q", "q", {.command = true})}};
    AppMenu view{"View",
                 {item("exit-full-screen", escape, {.command = true}), item("more", "", {}, deep),
                  item("full-screen", "f", {.command = true, .control = true})}};
    return AppMenu{"", {item("view", "", {}, view), item("top-escape", escape), item("reload", "r", {.command = true})}};
}

TEST(ClearEscape, every_escape_goes_at_every_depth_and_everything_else_stays) {
    AppMenu expected = menu_bar();
    expected.items[1].key_equivalent = "";
    expected.items[0].submenu->items[0].key_equivalent = "";
    expected.items[0].submenu->items[1].submenu->items[0].key_equivalent = "";

    AppMenu menu = menu_bar();
    clear_escape_in_menu(menu);
    EXPECT_EQ(menu, expected);
    // The modifiers of a cleared item stay as they were.
    EXPECT_TRUE(menu.items[0].submenu->items[0].modifiers.command);
}

TEST(ClearEscape, the_application_menu_of_the_shell_is_cleared) {
    shell::headless::Harness harness{shell::Builder{}};
    ASSERT_TRUE(harness.app().set_application_menu(menu_bar()));
    harness.on_main([&] { clear_fullscreen_escape(harness.app()); });
    const auto menu = harness.app().application_menu();
    ASSERT_TRUE(menu);
    EXPECT_EQ(menu->items[1].key_equivalent, "");
    EXPECT_EQ(menu->items[0].submenu->items[1].submenu->items[0].key_equivalent, "");
    EXPECT_EQ(menu->items[2].key_equivalent, "r");
}

TEST(ClearEscape, without_an_application_menu_nothing_happens_and_nothing_is_logged) {
    shell::headless::Harness harness{shell::Builder{}};
    ::testing::internal::CaptureStderr();
    harness.on_main([&] { clear_fullscreen_escape(harness.app()); });
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(harness.app().application_menu());
}

TEST(ClearEscapeDeathTest, off_the_main_thread_the_process_ends_with_an_internal_error) {
    // The harness is made inside the dying child, so that its main thread exists there:
    // the test's own thread is then not the main thread.
    EXPECT_DEATH(
        {
            shell::headless::Harness harness{shell::Builder{}};
            clear_fullscreen_escape(harness.app());
        },
        "clear_fullscreen_escape called off the main thread");
}

}  // namespace
}  // namespace clear_fullscreen_escape
