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

// Reports a failure the host survives, such as an exception caught where a request
// enters the host: writes "internal error: <message>" and runs the report hook (error
// reporting captures the message there). Returns; the process goes on. Safe from any
// thread once the hook is set.
void report_error(std::string_view message);

// Sets the function report_error runs. Set it once at start, before other threads run.
void set_error_report_hook(std::function<void(std::string_view)> hook);

// Runs `hook` when the process ends through exit_process (error reporting sends what it
// has queued there). Safe from any thread.
void add_exit_hook(std::function<void()> hook);

// Ends the process with `code` while other threads may still run: runs the exit hooks,
// flushes standard streams and exits without running static destructors.
[[noreturn]] void exit_process(int code);

}  // namespace base
