#include "platform/linux/x11_display.hpp"

#include <cstdlib>

namespace platform::x11 {

std::string display_unavailable(const std::optional<std::string>& name) {
    const char* variable = std::getenv("DISPLAY");
    const std::string display = name ? *name : variable ? variable : "";
    if (display.empty()) return "cannot open the X display: DISPLAY is not set";
    return "cannot open the X display " + display;
}

}  // namespace platform::x11
