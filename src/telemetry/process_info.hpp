#pragma once
// What the reporting client learns about the running process and machine.

#include <cstddef>
#include <string>

#include "base/json.hpp"

namespace telemetry {

// The calling thread's stack in the protocol's shape, {"frames": [...]}, the
// outermost call first. The `skip` innermost frames (the capturing code) are left
// out. Frames carry the instruction address, the function name when the symbol
// table has it, and the file name of the image it lies in, without its folder (the
// folder would name the user). Safe from any thread.
base::Json current_stacktrace(std::size_t skip);

// The calling thread as a "threads" entry with its stack: id, name, current.
base::Json current_thread(std::size_t skip);

// The "device", "os" and "runtime" contexts.
base::Json default_contexts();

// A C++ symbol or type name as written in source, or the name itself when it is
// not a mangled one. Invalid UTF-8 becomes U+FFFD.
std::string demangle(const char* name);

// The computer's host name, or "" when it cannot be had.
std::string host_name();

}  // namespace telemetry
