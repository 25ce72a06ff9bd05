#pragma once
// A message dialog before the shell exists (the start-up checks).

#include <string>

namespace platform {

enum class DialogStyle { Critical, Warning };

// Shows a modal message dialog with one OK button and returns when it is dismissed.
// Headless: writes "<title>: <text>" as one line to standard error.
void show_message_dialog(const std::string& title, const std::string& text, DialogStyle style);

}  // namespace platform
