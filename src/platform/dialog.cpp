/*
 * Shows a start-up message through the installed function, or logs it as one line when none is
 * installed.
 */
#include "platform/dialog.hpp"

#include <atomic>

#include "base/log.hpp"

namespace platform {

namespace {

std::atomic<MessageDialog> installed_dialog{nullptr};

}  // namespace

void show_message_dialog(const std::string& title, const std::string& text, DialogStyle style) {
    // Loaded once, so the pointer tested is the one called.
    if (const MessageDialog show = installed_dialog.load()) {
        show(title, text, style);
        return;
    }
    base::log(title + ": " + text);
}

void set_message_dialog(MessageDialog show) { installed_dialog.store(show); }

}  // namespace platform
