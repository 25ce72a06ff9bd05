/*
 * Writes log lines straight to standard error, reports internal errors through replaceable hooks,
 * and ends the process after running the registered exit hooks. An error is logged before its hook
 * is called, so the line is attempted whatever the hook does.
 */
#include "base/log.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>
#include <string>

namespace base {

namespace {

std::function<void(std::string_view)>& hook() {
    static std::function<void(std::string_view)> instance;
    return instance;
}

std::function<void(std::string_view)>& report_hook() {
    static std::function<void(std::string_view)> instance;
    return instance;
}

}  // namespace

void log(std::string_view line) {
    std::string text;
    text.reserve(line.size() + 1);
    text.append(line);
    text.push_back('\n');
    const char* at = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(STDERR_FILENO, at, left);
        // A signal may interrupt the call before anything is written, so it is tried again; other
        // failures drop the rest of the line. A short write of 4 bytes out of 10 continues with
        // the remaining 6.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        at += n;
        left -= static_cast<std::size_t>(n);
    }
}

void internal_error(std::string_view message) {
    log(std::string("internal error: ") + std::string(message));
    if (auto& h = hook()) h(message);
    std::abort();
}

void set_internal_error_hook(std::function<void(std::string_view)> h) { hook() = std::move(h); }

void report_error(std::string_view message) {
    log(std::string("internal error: ") + std::string(message));
    if (auto& h = report_hook()) h(message);
}

void set_error_report_hook(std::function<void(std::string_view)> h) { report_hook() = std::move(h); }

namespace {

std::mutex g_exit_mutex;
std::vector<std::function<void()>>& exit_hooks() {
    // Never deleted, so the list stays usable while static objects are being destroyed.
    static auto* hooks = new std::vector<std::function<void()>>();
    return *hooks;
}

}  // namespace

void add_exit_hook(std::function<void()> h) {
    std::lock_guard lock(g_exit_mutex);
    exit_hooks().push_back(std::move(h));
}

void exit_process(int code) {
    std::vector<std::function<void()>> hooks;
    {
        std::lock_guard lock(g_exit_mutex);
        // Taking the list out under the lock lets hooks run without it, so one may call
        // add_exit_hook() without deadlock, though its addition is not run by this call.
        hooks.swap(exit_hooks());
    }
    for (auto& h : hooks) h();
    // _Exit() need not flush stdio buffers and skips atexit handlers and static destructors, so
    // buffered output is flushed here.
    std::fflush(nullptr);
    std::_Exit(code);
}

}  // namespace base
