#include "platform/linux/x11_display.hpp"

#include <cstdlib>

#include "platform/linux/x11_functions.hpp"
#include "platform/linux/xtst_functions.hpp"

namespace platform::x11 {

std::string display_unavailable(const std::optional<std::string>& name) {
    const char* variable = std::getenv("DISPLAY");
    const std::string display = name ? *name : variable ? variable : "";
    if (display.empty()) return "cannot open the X display: DISPLAY is not set";
    return "cannot open the X display " + display;
}

std::expected<XLibraries, std::string> libraries_for_display(const std::optional<std::string>& name) {
    const char* variable = std::getenv("DISPLAY");
    if (!name && (variable == nullptr || *variable == '\0')) return std::unexpected(display_unavailable(name));
    auto x11 = x11_functions();
    if (!x11) return std::unexpected(std::move(x11.error()));
    auto xtst = xtst_functions();
    if (!xtst) return std::unexpected(std::move(xtst.error()));
    return XLibraries{*x11, *xtst};
}

}  // namespace platform::x11
