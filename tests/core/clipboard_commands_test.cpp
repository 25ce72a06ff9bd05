// Typing a text through the clipboard and reading the paths of the files on it, on the
// headless clipboard and keystroke services.

#include "lib/clipboard_commands.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/headless_desktop.hpp"

namespace {

class ClipboardCommands : public testing::Test, protected test_support::HeadlessDesktop {};

TEST_F(ClipboardCommands, a_text_with_emoji_accents_and_several_lines_is_typed_unchanged_and_left_on_the_clipboard) {
    // Mixes an emoji with a skin-tone modifier, a bare line feed, a CRLF and a tab, so normalising
    // line ends or splitting characters would show as a difference.
    const std::string text = "Grüße aus Zürich 👋🏽\nzweite Zeile\r\n\tdritte — «fin»";
    ASSERT_TRUE(lib::inject_text_via_clipboard(text).has_value());
    EXPECT_EQ(keystrokes->typed(), std::vector<std::string>{text});
    EXPECT_EQ(clipboard->text(), text);
}

TEST_F(ClipboardCommands, without_the_accessibility_trust_the_text_stays_on_the_clipboard_and_the_prompt_shows) {
    accessibility->set_trusted(false);
    const auto injected = lib::inject_text_via_clipboard("hello");
    ASSERT_FALSE(injected.has_value());
    EXPECT_EQ(injected.error(), platform::HeadlessKeystrokes::untrusted_error);
    EXPECT_EQ(clipboard->text(), "hello");
    // The refusal asks for the permission once; a second prompt for the same attempt would fail
    // here.
    EXPECT_EQ(accessibility->prompts(), 1);
    EXPECT_TRUE(keystrokes->typed().empty());
}

TEST_F(ClipboardCommands, a_keystroke_layer_that_refuses_to_type_leaves_the_text_on_the_clipboard) {
    keystrokes->fail_typing("the event source could not be created");
    const auto injected = lib::inject_text_via_clipboard("hello");
    ASSERT_FALSE(injected.has_value());
    EXPECT_EQ(injected.error(), "the event source could not be created");
    EXPECT_EQ(clipboard->text(), "hello");
}

TEST_F(ClipboardCommands, a_clipboard_that_cannot_be_opened_types_nothing) {
    clipboard->fail_opening("the clipboard is held by another application");
    const auto injected = lib::inject_text_via_clipboard("hello");
    ASSERT_FALSE(injected.has_value());
    EXPECT_EQ(injected.error(), "the clipboard is held by another application");
    EXPECT_TRUE(keystrokes->typed().empty());
    // Reading hits the same opening failure and passes its text on, instead of reporting a
    // clipboard without files.
    EXPECT_EQ(lib::read_clipboard_file_paths(),
              (std::expected<std::vector<std::string>, std::string>(
                  std::unexpected("the clipboard is held by another application"))));
}

TEST_F(ClipboardCommands, file_paths_come_back_decoded_in_the_clipboards_order) {
    // The web address is dropped and the rest keep their order. The host "localhost" is left out
    // of the path, and "a%2Bb%20c" becomes "a+b c": an encoded plus stays a plus.
    clipboard->put_file_urls({"file:///Users/ada/My%20Notes/r%C3%A9sum%C3%A9.pdf", "file:///tmp/%E6%96%87%E4%BB%B6.txt",
                              "https://example.com/not-a-file", "file://localhost/Volumes/Data/a%2Bb%20c"});
    const auto paths = lib::read_clipboard_file_paths();
    ASSERT_TRUE(paths.has_value()) << paths.error();
    EXPECT_EQ(*paths, (std::vector<std::string>{"/Users/ada/My Notes/résumé.pdf", "/tmp/文件.txt",
                                                "/Volumes/Data/a+b c"}));
}

TEST_F(ClipboardCommands, path_bytes_that_are_not_utf8_become_replacement_characters) {
    // %E9 decodes to a lone byte 0xE9, which begins a UTF-8 sequence that ".txt" does not
    // continue, so that one byte becomes one U+FFFD and the rest of the name survives.
    clipboard->put_file_urls({"file:///tmp/caf%E9.txt"});
    EXPECT_EQ(lib::read_clipboard_file_paths().value(), std::vector<std::string>{"/tmp/caf\uFFFD.txt"});
}

TEST_F(ClipboardCommands, a_clipboard_without_files_fails_and_never_gives_an_empty_list) {
    const std::string empty = lib::clipboard_empty_error;
    // Three clipboards lead to the same error: an untouched one, one with text, and one whose URLs
    // include no file. Callers can therefore rely on a successful result holding at least one
    // path.
    EXPECT_EQ(lib::read_clipboard_file_paths().error(), empty);
    ASSERT_TRUE(clipboard->set_text("only text").has_value());
    EXPECT_EQ(lib::read_clipboard_file_paths().error(), empty);
    clipboard->put_file_urls({"https://example.com/a.txt"});
    EXPECT_EQ(lib::read_clipboard_file_paths().error(), empty);
}

}  // namespace
