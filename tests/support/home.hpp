#pragma once
// Pointing the data directory somewhere for a test: HOME set to a folder, or no home
// directory at all.

#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

#include "support/env.hpp"

namespace test_support {

// Sets HOME for the lifetime of the object and restores the earlier value after.
class ScopedHome : public ScopedEnv {
public:
    explicit ScopedHome(const std::filesystem::path& home) : ScopedEnv("HOME", home.string()) {}
};

// Runs `body` in a child process that has no home directory: HOME is unset and the
// process takes a user id that the user database does not know (we run as root).
// Returns the text `body` produced.
inline std::string run_without_home(const std::function<std::string()>& body) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    const pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        ::close(out[0]);
        ::unsetenv("HOME");
        if (::setgid(54321) != 0 || ::setuid(54321) != 0) ::_exit(90);
        const std::string text = body();
        const char* at = text.data();
        std::size_t left = text.size();
        while (left > 0) {
            const ssize_t n = ::write(out[1], at, left);
            if (n <= 0) ::_exit(91);
            at += n;
            left -= static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(out[1]);
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(out[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error("the child without a home directory failed: " + std::to_string(status));
    }
    return text;
}

}  // namespace test_support
