#include "platform/dialog.hpp"

#include "base/log.hpp"

namespace platform {

void show_message_dialog(const std::string& title, const std::string& text, DialogStyle) {
    base::log(title + ": " + text);
}

}  // namespace platform
