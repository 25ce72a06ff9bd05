#pragma once
// Entering the event loop for good, as the host's process does.

#include "shell/shell.hpp"

namespace shell {

// Runs the event loop of `runtime` (the owner Builder::build returned) on the calling
// thread, which becomes the main thread. SIGINT and SIGTERM become an exit request with
// code 0, so the exit handlers run. When the loop ends the process ends with the loop's
// code, or is replaced by a fresh copy of the program after a restart request. Never
// returns; the runtime lives until the process ends.
[[noreturn]] void run_event_loop(std::shared_ptr<Runtime> runtime, RunHandler handler);

}  // namespace shell
