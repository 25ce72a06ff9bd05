#pragma once
// What the X11 services share about reaching a display.

#include <optional>
#include <string>

namespace platform::x11 {

// The error when the display `name` (none: the DISPLAY variable) cannot be opened:
// "cannot open the X display <name>", or "cannot open the X display: DISPLAY is not set".
std::string display_unavailable(const std::optional<std::string>& name);

}  // namespace platform::x11
