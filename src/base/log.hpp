#pragma once
// Diagnostics: single lines on standard error, no levels.

#include <functional>
#include <string_view>

namespace base {

// Writes `line` and a newline to standard error in one write, so lines from
// several threads never interleave. Safe from any thread.
void log(std::string_view line);

// Ends the process after a broken invariant of the host itself: writes the line,
// runs the hook (error reporting captures the message there), then aborts.
[[noreturn]] void internal_error(std::string_view message);

// Sets the function internal_error runs before aborting. Not thread-safe with
// respect to concurrent internal errors; set it once at start.
void set_internal_error_hook(std::function<void(std::string_view)> hook);

}  // namespace base
