#include "process/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/log.hpp"
#include "base/thread.hpp"

extern char** environ;

namespace process {

namespace detail {

// What the waiter thread learns about one child. `mutex` also fences signalling: the
// waiter reaps only while holding it, so whoever holds it and sees `done` false knows
// the process id still names this child (alive or a zombie).
struct ExitWatch {
    explicit ExitWatch(pid_t p) : pid(p) {}

    const pid_t pid;
    mutable std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    int status = 0;
    std::optional<base::IoError> error;
    SteadyTime ended_at{};
};

}  // namespace detail

namespace {

using detail::ExitWatch;

// Called with watch.mutex held.
void finish(ExitWatch& watch, std::optional<base::IoError> error, int status, SteadyTime at) {
    watch.error = std::move(error);
    watch.status = status;
    watch.ended_at = at;
    watch.done = true;
}

// Waits for the end without reaping, notes the moment, then reaps under the lock.
void watch_for_exit(const std::shared_ptr<ExitWatch>& watch) {
    siginfo_t info{};
    int waited;
    do {
        waited = ::waitid(P_PID, static_cast<id_t>(watch->pid), &info, WEXITED | WNOWAIT);
    } while (waited != 0 && errno == EINTR);
    const std::optional<base::IoError> wait_error =
        waited != 0 ? std::optional(base::last_os_error()) : std::nullopt;
    const SteadyTime at = std::chrono::steady_clock::now();
    {
        std::lock_guard lock(watch->mutex);
        int status = 0;
        if (wait_error) {
            finish(*watch, wait_error, status, at);
        } else {
            pid_t reaped;
            do {
                reaped = ::waitpid(watch->pid, &status, 0);
            } while (reaped < 0 && errno == EINTR);
            finish(*watch, reaped < 0 ? std::optional(base::last_os_error()) : std::nullopt, status, at);
        }
    }
    watch->ended.notify_all();
}

base::IoResult<std::optional<int>> outcome(const ExitWatch& watch) {
    if (!watch.done) return std::optional<int>{};
    if (watch.error) return std::unexpected(*watch.error);
    return std::optional<int>{watch.status};
}

std::vector<std::string> child_environment(const SpawnOptions& options) {
    std::vector<std::string> result;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view line(*entry);
        const std::string_view name = line.substr(0, line.find('='));
        bool replaced = false;
        for (const auto& [key, value] : options.env) replaced = replaced || key == name;
        if (!replaced) result.emplace_back(line);
    }
    for (const auto& [key, value] : options.env) result.push_back(key + "=" + value);
    return result;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    result.reserve(texts.size() + 1);
    for (auto& text : texts) result.push_back(text.data());
    result.push_back(nullptr);
    return result;
}

// posix_spawn attributes and file actions, released on every path.
struct SpawnSetup {
    posix_spawnattr_t attr;
    posix_spawn_file_actions_t actions;
    SpawnSetup() {
        posix_spawnattr_init(&attr);
        posix_spawn_file_actions_init(&actions);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

base::IoResult<std::pair<base::UniqueFd, base::UniqueFd>> close_on_exec_pipe() {
    int fds[2];
#ifdef __APPLE__
    if (::pipe(fds) != 0) return std::unexpected(base::last_os_error());
    for (int fd : fds) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
#else
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(base::last_os_error());
#endif
    return std::pair{base::UniqueFd(fds[0]), base::UniqueFd(fds[1])};
}

}  // namespace

base::IoResult<SidecarProcess> SidecarProcess::spawn(const SpawnOptions& options) {
    auto pipe = close_on_exec_pipe();
    if (!pipe) return std::unexpected(pipe.error());
    auto& [read_end, write_end] = *pipe;

    SpawnSetup setup;
    // The child leads a new group so that a stop reaches everything it starts. It gets a
    // clean signal state: a mask or an ignored SIGTERM inherited from the spawning thread
    // would keep it from ending when asked to.
    sigset_t empty;
    sigset_t all;
    sigemptyset(&empty);
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&setup.attr, 0);
    posix_spawnattr_setsigmask(&setup.attr, &empty);
    posix_spawnattr_setsigdefault(&setup.attr, &all);
    // dup2 onto 0 clears close-on-exec for the child's copy only.
    posix_spawn_file_actions_adddup2(&setup.actions, read_end.get(), STDIN_FILENO);

    std::vector<std::string> argv_text;
    argv_text.push_back(options.program);
    argv_text.insert(argv_text.end(), options.args.begin(), options.args.end());
    std::vector<std::string> env_text = child_environment(options);
    std::vector<char*> argv = pointers(argv_text);
    std::vector<char*> envp = pointers(env_text);

    pid_t pid = -1;
    const bool search_path = options.program.find('/') == std::string::npos;
    const int rc = search_path
        ? ::posix_spawnp(&pid, options.program.c_str(), &setup.actions, &setup.attr, argv.data(), envp.data())
        : ::posix_spawn(&pid, options.program.c_str(), &setup.actions, &setup.attr, argv.data(), envp.data());
    if (rc != 0) return std::unexpected(base::os_error(rc));

    auto watch = std::make_shared<ExitWatch>(pid);
    base::start_detached("", [watch] { watch_for_exit(watch); });
    return SidecarProcess(pid, std::move(write_end), std::move(watch));
}

SidecarProcess::SidecarProcess(pid_t pid, base::UniqueFd stdin_pipe, std::shared_ptr<detail::ExitWatch> watch)
    : m_pid(pid), m_stdin(std::move(stdin_pipe)), m_watch(std::move(watch)) {}

SidecarProcess::~SidecarProcess() = default;

base::IoResult<std::optional<int>> SidecarProcess::try_wait() const {
    std::lock_guard lock(m_watch->mutex);
    return outcome(*m_watch);
}

base::IoResult<std::optional<int>> SidecarProcess::wait_for(nanoseconds timeout) const {
    std::unique_lock lock(m_watch->mutex);
    m_watch->ended.wait_for(lock, timeout, [&] { return m_watch->done; });
    return outcome(*m_watch);
}

base::IoResult<int> SidecarProcess::wait() const {
    std::unique_lock lock(m_watch->mutex);
    m_watch->ended.wait(lock, [&] { return m_watch->done; });
    if (m_watch->error) return std::unexpected(*m_watch->error);
    return m_watch->status;
}

std::optional<SteadyTime> SidecarProcess::ended_at() const {
    std::lock_guard lock(m_watch->mutex);
    if (!m_watch->done) return std::nullopt;
    return m_watch->ended_at;
}

bool SidecarProcess::signal_group_or_child(int signal, std::string_view name) const {
    std::lock_guard lock(m_watch->mutex);
    if (signal_process_group(m_pid, signal, name)) return true;
    return !m_watch->done && ::kill(m_pid, signal) == 0;
}

std::string format_duration(nanoseconds duration) {
    struct Unit {
        long long size;
        int digits;
        const char* suffix;
    };
    static constexpr Unit units[] = {{1'000'000'000, 9, "s"}, {1'000'000, 6, "ms"}, {1'000, 3, "\u00b5s"}, {1, 0, "ns"}};
    const long long ns = duration.count();
    for (const Unit& unit : units) {
        if (ns < unit.size && unit.size != 1) continue;
        std::string text = std::to_string(ns / unit.size);
        if (const long long fraction = ns % unit.size; fraction != 0) {
            std::string digits = std::to_string(fraction);
            digits.insert(0, static_cast<std::size_t>(unit.digits) - digits.size(), '0');
            digits.erase(digits.find_last_not_of('0') + 1);
            text += "." + digits;
        }
        return text + unit.suffix;
    }
    return "0ns";
}

bool signal_process_group(pid_t group, int signal, std::string_view name) {
    int error = EINVAL;
    if (group > 1) {
        if (::kill(-group, signal) == 0) return true;
        error = errno;
    }
    if (error != ESRCH) {
        base::log("Failed to signal " + std::string(name) + " process group " + std::to_string(group) +
                  " with signal " + std::to_string(signal) + ": " + base::os_error_text(error));
    }
    return false;
}

std::expected<void, std::string> kill_with_timeout(const SidecarProcess& child, nanoseconds timeout) {
    child.signal_group_or_child(SIGTERM, "sidecar");
    auto ended = child.wait_for(timeout);
    if (!ended) return std::unexpected(ended.error().message);
    if (*ended) return {};
    base::log("Sidecar did not exit within " + format_duration(timeout) + ", sending SIGKILL");
    child.signal_group_or_child(SIGKILL, "sidecar");
    if (auto status = child.wait(); !status) return std::unexpected(status.error().message);
    return {};
}

void cleanup_process_group(pid_t group, nanoseconds timeout, std::string_view name, nanoseconds poll) {
    base::log("Killing " + std::string(name) + " process group: PGID " + std::to_string(group));
    signal_process_group(group, SIGTERM, name);
    const SteadyTime deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        if (group <= 1 || (::kill(-group, 0) != 0 && errno == ESRCH)) return;
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(poll);
    }
    base::log(std::string(name) + " process group " + std::to_string(group) + " did not exit within " +
              format_duration(timeout) + ", sending SIGKILL");
    signal_process_group(group, SIGKILL, name);
}

}  // namespace process
