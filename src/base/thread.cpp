/*
 * Starts named threads: try_start_thread does the work, and the other functions add detaching or
 * end the process on failure.
 */
#include "base/thread.hpp"

#include <pthread.h>

#include <system_error>

#include "base/error.hpp"
#include "base/log.hpp"

namespace base {

std::expected<std::thread, std::string> try_start_thread(std::string name, std::function<void()> body) {
    // Catches only a failure to create the thread; `body` runs on the new thread, outside this
    // try.
    try {
        return std::thread([name = std::move(name), body = std::move(body)] {
            if (!name.empty()) {
                // Linux allows 15 bytes plus the terminator and refuses a longer name outright, so
                // it is cut first.
                pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
            }
            body();
        });
    } catch (const std::system_error& e) {
        return std::unexpected(error_code_text(e.code()));
    }
}

std::expected<void, std::string> try_start_detached(std::string name, std::function<void()> body) {
    auto thread = try_start_thread(std::move(name), std::move(body));
    if (!thread) return std::unexpected(std::move(thread.error()));
    thread->detach();
    return {};
}

std::thread start_thread(std::string name, std::function<void()> body) {
    auto thread = try_start_thread(std::move(name), std::move(body));
    if (!thread) internal_error("failed to spawn thread: " + thread.error());
    // internal_error does not return, so a thread is present here.
    return std::move(*thread);
}

void start_detached(std::string name, std::function<void()> body) {
    start_thread(std::move(name), std::move(body)).detach();
}

}  // namespace base
