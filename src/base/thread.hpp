#pragma once
// Starting threads. A thread that cannot start is a broken invariant of the host.

#include <expected>
#include <functional>
#include <string>
#include <thread>

namespace base {

// Starts `body` on a new thread. A non-empty name is given to the thread (the system
// keeps its first 15 bytes). Ends the process through internal_error when the thread
// cannot be created.
std::thread start_thread(std::string name, std::function<void()> body);

// Like start_thread, and detaches the thread.
void start_detached(std::string name, std::function<void()> body);

// For callers that have a way on when no thread can be had: the same start, but a
// thread that cannot be created comes back as the system's text ("<message> (os error N)"),
// and `body` has not run.
[[nodiscard]] std::expected<std::thread, std::string> try_start_thread(std::string name, std::function<void()> body);
[[nodiscard]] std::expected<void, std::string> try_start_detached(std::string name, std::function<void()> body);

}  // namespace base
