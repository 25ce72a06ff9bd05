#pragma once
// What the X11 services share about reaching a display.

#include <expected>
#include <optional>
#include <string>

namespace platform::x11 {

struct X11Functions;
struct XtstFunctions;

// The error when the display `name` (none: the DISPLAY variable) cannot be opened:
// "cannot open the X display <name>", or "cannot open the X display: DISPLAY is not set".
std::string display_unavailable(const std::optional<std::string>& name);

// The functions of both X libraries, which every X11 service needs.
struct XLibraries {
    const X11Functions* x11;
    const XtstFunctions* xtst;
};

// The X libraries, once there is a display to try: `name`, or else the DISPLAY variable.
// Without either, fails with display_unavailable(name) and loads nothing, so that a
// process without a display never maps the libraries; otherwise opens them (on the first
// call) and fails with the loader's text when one cannot be opened. Safe from any thread.
[[nodiscard]] std::expected<XLibraries, std::string> libraries_for_display(const std::optional<std::string>& name);

}  // namespace platform::x11
