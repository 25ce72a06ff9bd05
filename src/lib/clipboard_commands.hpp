#pragma once
// The two commands on the system clipboard: typing a text through it, and reading the
// paths of the files on it. Both run on the main thread.

#include <expected>
#include <string>
#include <vector>

namespace lib {

// The text of a clipboard that holds no file.
inline constexpr const char* clipboard_empty_error =
    "The clipboard contents were not available in the requested format or the clipboard is empty.";

// Puts `text` on the clipboard (nothing is saved or restored) and types it into the
// focused application; no paste keystroke is sent. Fails with the clipboard's or the
// keystroke layer's text; when the typing fails, the text stays on the clipboard.
[[nodiscard]] std::expected<void, std::string> inject_text_via_clipboard(const std::string& text);

// The paths of the files on the clipboard, in its order; bytes of a path that are not
// UTF-8 become U+FFFD. Fails with the clipboard's text, or with clipboard_empty_error
// when it holds no file: never an empty list.
[[nodiscard]] std::expected<std::vector<std::string>, std::string> read_clipboard_file_paths();

}  // namespace lib
