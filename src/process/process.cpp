#include "process/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>

#include "base/log.hpp"
#include "base/thread.hpp"

extern char** environ;

namespace process {

namespace detail {

// What the waiter thread learns about one child. `mutex` also fences signalling: the
// waiter reaps only while holding it, so whoever holds it and sees `done` false knows
// the process id still names this child (alive or a zombie).
struct ExitWatch {
    ExitWatch(pid_t p, std::shared_ptr<const base::Clock> c) : pid(p), clock(std::move(c)) {}

    const pid_t pid;
    const std::shared_ptr<const base::Clock> clock;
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
    const SteadyTime at = watch->clock->steady_now();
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

// The host's ends of the child's standard streams, and what the child gets in their place.
struct Streams {
    base::UniqueFd stdin_write;
    base::UniqueFd stdout_read;
    // Closed in the host once the child has its copies.
    std::vector<base::UniqueFd> child_ends;
};

// A pipe whose one end becomes `target` in the child: the reading end for standard input,
// the writing end otherwise. The child's end waits in `child_ends` until the spawn is
// done; the host's end is returned.
base::IoResult<base::UniqueFd> pipe_for(int target, posix_spawn_file_actions_t& actions,
                                        std::vector<base::UniqueFd>& child_ends) {
    auto pipe = close_on_exec_pipe();
    if (!pipe) return std::unexpected(pipe.error());
    auto& [read_end, write_end] = *pipe;
    base::UniqueFd& child_end = target == STDIN_FILENO ? read_end : write_end;
    // dup2 clears close-on-exec for the child's copy only.
    posix_spawn_file_actions_adddup2(&actions, child_end.get(), target);
    child_ends.push_back(std::move(child_end));
    return std::move(target == STDIN_FILENO ? write_end : read_end);
}

// Adds the file actions that give the child its standard streams.
base::IoResult<Streams> prepare_streams(const SpawnOptions& options, posix_spawn_file_actions_t& actions) {
    if (options.stderr_to == Output::Pipe) {
        return std::unexpected(base::make_error(base::ErrorKind::InvalidInput, "standard error cannot be a pipe"));
    }
    Streams streams;
    if (options.stdin_from == Input::HeldPipe) {
        auto end = pipe_for(STDIN_FILENO, actions, streams.child_ends);
        if (!end) return std::unexpected(end.error());
        streams.stdin_write = std::move(*end);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    if (options.stdout_to == Output::Pipe) {
        auto end = pipe_for(STDOUT_FILENO, actions, streams.child_ends);
        if (!end) return std::unexpected(end.error());
        streams.stdout_read = std::move(*end);
    } else if (options.stdout_to == Output::Null) {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    }
    if (options.stderr_to == Output::Null) {
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    return streams;
}

}  // namespace

base::IoResult<Child> Child::spawn(const SpawnOptions& options) {
    SpawnSetup setup;
    auto streams = prepare_streams(options, setup.actions);
    if (!streams) return std::unexpected(streams.error());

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

    auto watch = std::make_shared<ExitWatch>(pid, options.clock);
    base::start_detached("", [watch] { watch_for_exit(watch); });
    return Child(pid, std::move(streams->stdin_write), std::move(streams->stdout_read), std::move(watch));
}

Child::Child(pid_t pid, base::UniqueFd stdin_pipe, base::UniqueFd stdout_pipe, std::shared_ptr<detail::ExitWatch> watch)
    : m_pid(pid), m_stdin(std::move(stdin_pipe)), m_stdout(std::move(stdout_pipe)), m_watch(std::move(watch)) {}

Child::~Child() = default;

base::IoResult<std::optional<int>> Child::try_wait() const {
    std::lock_guard lock(m_watch->mutex);
    return outcome(*m_watch);
}

base::IoResult<int> Child::wait() const {
    std::unique_lock lock(m_watch->mutex);
    m_watch->ended.wait(lock, [&] { return m_watch->done; });
    if (m_watch->error) return std::unexpected(*m_watch->error);
    return m_watch->status;
}

std::optional<SteadyTime> Child::ended_at() const {
    std::lock_guard lock(m_watch->mutex);
    if (!m_watch->done) return std::nullopt;
    return m_watch->ended_at;
}

base::UniqueFd Child::take_stdout() { return std::move(m_stdout); }

bool Child::signal_group_or_child(int signal, std::string_view name) const {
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

bool wait_for_group_exit(pid_t group, nanoseconds limit, const Pacing& pacing) {
    const SteadyTime started = pacing.clock.steady_now();
    while (true) {
        if (group <= 1 || (::kill(-group, 0) != 0 && errno == ESRCH)) return true;
        if (pacing.clock.steady_now() - started >= limit) return false;
        pacing.sleeper.sleep_for(pacing.poll);
    }
}

namespace {

// Whatever is still in `group` gets SIGKILL; then up to `limit` for it to be gone.
void kill_rest_of_group(pid_t group, nanoseconds limit, std::string_view name, const Pacing& pacing) {
    if (signal_process_group(group, SIGKILL, name)) wait_for_group_exit(group, limit, pacing);
}

}  // namespace

std::expected<void, std::string> kill_with_timeout(const Child& child, TerminationMode mode,
                                                   const StopTimeouts& timeouts, const Pacing& pacing) {
    const nanoseconds grace = mode == TerminationMode::Graceful ? timeouts.grace : nanoseconds::zero();
    child.signal_group_or_child(SIGTERM, "sidecar");
    const SteadyTime started = pacing.clock.steady_now();
    while (true) {
        auto ended = child.try_wait();
        if (!ended) return std::unexpected(ended.error().message);
        if (*ended) break;
        if (pacing.clock.steady_now() - started >= grace) {
            base::log("Sidecar did not exit within " + format_duration(grace) + ", sending SIGKILL");
            child.signal_group_or_child(SIGKILL, "sidecar");
            if (auto status = child.wait(); !status) return std::unexpected(status.error().message);
            break;
        }
        pacing.sleeper.sleep_for(pacing.poll);
    }
    kill_rest_of_group(child.pid(), timeouts.killed_group, "sidecar", pacing);
    return {};
}

void cleanup_process_group(pid_t group, const StopTimeouts& timeouts, std::string_view name, const Pacing& pacing) {
    base::log("Killing " + std::string(name) + " process group: PGID " + std::to_string(group));
    signal_process_group(group, SIGTERM, name);
    if (wait_for_group_exit(group, timeouts.grace, pacing)) return;
    base::log(std::string(name) + " process group " + std::to_string(group) + " did not exit within " +
              format_duration(timeouts.grace) + ", sending SIGKILL");
    // A restart follows at once: the killed processes must be gone first, or the port
    // they held is still taken.
    kill_rest_of_group(group, timeouts.killed_group, name, pacing);
}

namespace {

// Appends what `fd` holds now. True once the writer has closed it (or it broke).
bool drain(int fd, std::string& output) {
    char buffer[4096];
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            output.append(buffer, static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return n == 0 || errno != EAGAIN;
        }
    }
}

}  // namespace

base::IoResult<std::optional<Finished>> run_to_end(SpawnOptions options, nanoseconds limit, const Pacing& pacing) {
    options.stdout_to = Output::Pipe;
    auto child = Child::spawn(options);
    if (!child) return std::unexpected(child.error());
    const base::UniqueFd out = child->take_stdout();
    ::fcntl(out.get(), F_SETFL, ::fcntl(out.get(), F_GETFL) | O_NONBLOCK);

    Finished finished;
    bool closed = false;
    const SteadyTime started = pacing.clock.steady_now();
    while (true) {
        closed = closed || drain(out.get(), finished.output);
        // A program may close its output and still not end, or end while a process it
        // started keeps the output open: the limit holds for both.
        if (closed) {
            auto ended = child->try_wait();
            if (!ended) return std::unexpected(ended.error());
            if (*ended) {
                finished.status = **ended;
                return finished;
            }
        }
        if (pacing.clock.steady_now() - started >= limit) break;
        pacing.sleeper.sleep_for(pacing.poll);
    }
    // The group outlives its leader while anything in it runs, so this also reaches what
    // the program left behind after it ended.
    ::kill(-child->pid(), SIGKILL);
    if (auto status = child->wait(); !status) return std::unexpected(status.error());
    return std::optional<Finished>{};
}

}  // namespace process
