#pragma once
// A message dialog before the shell exists (the start-up checks).

#include <string>

namespace platform {

enum class DialogStyle { Critical, Warning };

// Shows a modal message dialog with one OK button and returns when it is dismissed, on
// the thread that runs the start-up. Headless (until set_message_dialog replaces it):
// writes "<title>: <text>" as one line to standard error.
void show_message_dialog(const std::string& title, const std::string& text, DialogStyle style);

// How message dialogs are shown from now on; the GTK module puts its own in once it has
// opened the display, and null puts the headless line back. Set on the thread that runs
// the start-up, before it shows any dialog.
using MessageDialog = void (*)(const std::string& title, const std::string& text, DialogStyle style);
void set_message_dialog(MessageDialog show);

}  // namespace platform
