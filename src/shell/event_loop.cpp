#include "shell/event_loop.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/log.hpp"
#include "base/paths.hpp"
#include "base/thread.hpp"
#include "shell/runtime.hpp"

namespace shell {

namespace {

int g_signal_pipe[2] = {-1, -1};

void on_signal(int) {
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] auto n = ::write(g_signal_pipe[1], &byte, 1);
    errno = saved;
}

void forward_exit_signals(App app) {
    if (::pipe2(g_signal_pipe, O_CLOEXEC) != 0) {
        base::internal_error(std::string("cannot create the signal pipe: ") + std::strerror(errno));
    }
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    base::start_detached("signals", [app] {
        char byte = 0;
        for (;;) {
            const ssize_t n = ::read(g_signal_pipe[0], &byte, 1);
            if (n == 1) {
                app.exit(0);
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else {
                return;
            }
        }
    });
}

// Starts `executable` in place of this process. The path is the one the program was
// started from: by the time of a restart after an update install the running file has
// been replaced and removed, and the system then names it "<old path> (deleted)".
[[noreturn]] void restart_process(const std::expected<std::filesystem::path, std::string>& executable) {
    if (executable) {
        std::string path = executable->string();
        char* argv[] = {path.data(), nullptr};
        ::execv(path.data(), argv);
        base::log(std::string("failed to restart: ") + std::strerror(errno));
    } else {
        base::log("failed to restart: " + executable.error());
    }
    std::_Exit(1);
}

}  // namespace

void run_event_loop(std::shared_ptr<Runtime> runtime, RunHandler handler) {
    forward_exit_signals(runtime->app());
    const auto executable = base::current_executable();
    const int code = runtime->run_loop(std::move(handler));
    std::fflush(nullptr);
    if (runtime->restart_requested()) restart_process(executable);
    base::exit_process(code);
}

}  // namespace shell
