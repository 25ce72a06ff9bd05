#include "base/log.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace base {

namespace {

std::function<void(std::string_view)>& hook() {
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

}  // namespace base
