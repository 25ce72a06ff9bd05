#include "platform/linux/x11_keystrokes.hpp"

#include <gtest/gtest.h>

#include "platform_linux/servers.hpp"
#include "platform_linux/test_window.hpp"
#include "support/command_output.hpp"
#include "support/process_fixtures.hpp"

namespace {

class XTestTyping : public testing::Test {
protected:
    void SetUp() override {
        if (!display.running()) GTEST_SKIP() << "no Xvfb server could be started (scripts/install-deps)";
    }

    test_support::VirtualDisplay display;
};

TEST_F(XTestTyping, text_with_accents_emoji_and_lines_reaches_the_focused_window_as_written) {
    test_support::TestWindow window(display.name());
    ASSERT_TRUE(window.open());
    platform::x11::XTestKeystrokes keystrokes(display.name());
    auto typer = keystrokes.connect();
    ASSERT_TRUE(typer) << typer.error();
    const std::string text = "Write the Report, café naïve — Grüße 😀✓\n\tdone 42!";
    ASSERT_TRUE((*typer)->type_text(text));
    EXPECT_TRUE(test_support::eventually([&] { return window.text() == text; }, std::chrono::seconds(20)))
        << "read back: " << window.text();
}

TEST_F(XTestTyping, characters_typed_with_spare_keys_are_typed_again_by_a_later_text) {
    test_support::TestWindow window(display.name());
    ASSERT_TRUE(window.open());
    platform::x11::XTestKeystrokes keystrokes(display.name());
    auto typer = keystrokes.connect();
    ASSERT_TRUE(typer);
    ASSERT_TRUE((*typer)->type_text("ñ€"));
    ASSERT_TRUE((*typer)->type_text("€ab"));
    EXPECT_TRUE(test_support::eventually([&] { return window.text() == "ñ€€ab"; }, std::chrono::seconds(20)))
        << "read back: " << window.text();
}

TEST_F(XTestTyping, text_typed_on_a_french_layout_is_the_text_not_the_keys_of_a_us_keyboard) {
    if (!test_support::find_program("setxkbmap")) GTEST_SKIP() << "setxkbmap is missing (scripts/install-deps)";
    // The server goes back to its first keyboard when its last client leaves, so one stays
    // connected from before the change.
    Display* keeper = XOpenDisplay(display.name().c_str());
    ASSERT_TRUE(keeper);
    const auto outcome = test_support::run_command("setxkbmap -display " + display.name() + " -layout fr 2>&1");
    ASSERT_EQ(outcome.status, 0) << outcome.output;
    test_support::TestWindow window(display.name());
    ASSERT_TRUE(window.open());
    platform::x11::XTestKeystrokes keystrokes(display.name());
    auto typer = keystrokes.connect();
    ASSERT_TRUE(typer) << typer.error();
    // Digits need Shift there, a and q trade places, and é has a key of its own.
    const std::string text = "Quiz 1234567890 azerty qwerty, été & [x]";
    ASSERT_TRUE((*typer)->type_text(text));
    EXPECT_TRUE(test_support::eventually([&] { return window.text() == text; }, std::chrono::seconds(20)))
        << "read back: " << window.text();
    XCloseDisplay(keeper);
}

TEST(XTestUnavailable, connecting_without_a_display_fails_with_the_displays_name) {
    platform::x11::XTestKeystrokes keystrokes(std::string(":4095"));
    const auto typer = keystrokes.connect();
    ASSERT_FALSE(typer);
    EXPECT_EQ(typer.error(), "cannot open the X display :4095");
}

}  // namespace
