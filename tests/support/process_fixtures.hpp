#pragma once
// Test helpers for code that starts child processes: executable shell scripts, a
// capture of standard error, small process probes and port holders.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.hpp"

extern char** environ;

namespace test_support {

// Starts the program `argv[0]` (a path) with `argv`, exactly `environment`, the working
// directory `cwd`, and standard output and error going to the file `log`. The child's
// process id, or -1 when it cannot be forked; a failed start ends the child with 127.
inline pid_t spawn_logged(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                          const std::filesystem::path& log, const std::filesystem::path& cwd) {
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    if (::chdir(cwd.c_str()) != 0) ::_exit(120);
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(out, STDERR_FILENO);
    std::vector<char*> args;
    for (const auto& argument : argv) args.push_back(const_cast<char*>(argument.c_str()));
    args.push_back(nullptr);
    std::vector<char*> env;
    for (const auto& entry : environment) env.push_back(const_cast<char*>(entry.c_str()));
    env.push_back(nullptr);
    ::execve(args[0], args.data(), env.data());
    ::_exit(127);
}

// Writes "#!/bin/sh" and `body` to `path` and makes it executable.
inline void write_script(const std::filesystem::path& path, const std::string& body) {
    write_file(path, "#!/bin/sh\n" + body + "\n", 0750);
}

// Reads from `fd` up to a line feed or the end of the stream and closes it: the line a
// child writes on a pipe once it is ready (an X display's number, a bus address). Empty
// when the child ended without writing one.
inline std::string read_line_and_close(int fd) {
    std::string line;
    char c = 0;
    while (::read(fd, &c, 1) == 1 && c != '\n') line += c;
    ::close(fd);
    return line;
}

// Polls `done` every 10 ms until it holds or `limit` has passed; returns its last answer.
// The limit only ends a wait for something that does not come: it returns as soon as
// `done` holds, so the default is far beyond what a process, a thread or a server takes to
// answer even on two cores that other programs keep busy.
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// A named pipe through which a child process says that it is ready, so that a test waits
// for what the child does rather than for a time that a loaded machine may overrun. The
// child opens the pipe for writing (a shell script: `exec 3>'<path>'`, which the programs
// it starts inherit) and writes a line once it is ready.
class ReadyPipe {
public:
    explicit ReadyPipe(std::filesystem::path path) : m_path(std::move(path)) {
        if (::mkfifo(m_path.c_str(), 0600) != 0) std::abort();
        // Open before the child, without waiting for a writer, so that its open never waits.
        m_fd = ::open(m_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (m_fd < 0) std::abort();
    }
    ~ReadyPipe() { ::close(m_fd); }
    ReadyPipe(const ReadyPipe&) = delete;
    ReadyPipe& operator=(const ReadyPipe&) = delete;

    const std::filesystem::path& path() const { return m_path; }

    // The first line written, once it is complete. Nothing when every writer closed the
    // pipe before writing one (the child ended first), or when `limit` passed: a bound
    // for a child that never opens the pipe, far beyond what a slow child takes.
    std::optional<std::string> line(std::chrono::milliseconds limit = std::chrono::seconds(120)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            if (const auto end = m_read.find('\n'); end != std::string::npos) return m_read.substr(0, end);
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd readable{m_fd, POLLIN, 0};
            // Linux reports no hang-up on a pipe that no writer has opened yet, so this
            // waits for the child's open as well as for its line.
            if (::poll(&readable, 1, static_cast<int>(left.count())) <= 0) continue;
            char buffer[256];
            const ssize_t got = ::read(m_fd, buffer, sizeof buffer);
            if (got == 0) return std::nullopt;
            if (got > 0) m_read.append(buffer, static_cast<std::size_t>(got));
        }
    }

private:
    std::filesystem::path m_path;
    int m_fd = -1;
    std::string m_read;
};

// Runs `argv` as spawn_logged does and waits at most `limit` for it to end. Its exit
// code; nothing when it ended otherwise, or did not end in time (it is killed then).
inline std::optional<int> run_logged_to_end(const std::vector<std::string>& argv,
                                            const std::vector<std::string>& environment,
                                            const std::filesystem::path& log, const std::filesystem::path& cwd,
                                            std::chrono::milliseconds limit) {
    const pid_t pid = spawn_logged(argv, environment, log, cwd);
    if (pid < 0) return std::nullopt;
    int status = 0;
    if (!eventually([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, limit)) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return std::nullopt;
    }
    if (!WIFEXITED(status)) return std::nullopt;
    return WEXITSTATUS(status);
}

// True while `pid` names a process that has not ended (a zombie counts as ended).
inline bool is_alive(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// The process id of a process that has ended and been collected: /bin/true, run and
// waited for. Nothing when it cannot be run.
inline std::optional<pid_t> ended_process_id() {
    char program[] = "/bin/true";
    char* argv[] = {program, nullptr};
    pid_t pid = 0;
    if (::posix_spawn(&pid, program, nullptr, nullptr, argv, environ) != 0) return std::nullopt;
    ::waitpid(pid, nullptr, 0);
    return pid;
}

// scripts/test runs the tests with KELO_TEST_MARKER in their environment and afterwards
// looks for processes that still carry it. A test that builds a child's environment from
// scratch passes the marker on with these entries (none when the variable is unset).
inline std::vector<std::string> test_marker_environment() {
    const char* marker = std::getenv("KELO_TEST_MARKER");
    if (marker == nullptr) return {};
    return {std::string("KELO_TEST_MARKER=") + marker};
}

// The processes other than this one whose environment holds `entry` ("NAME=value").
inline std::vector<pid_t> processes_with_environment(const std::string& entry) {
    std::vector<pid_t> found;
    for (const auto& proc : std::filesystem::directory_iterator("/proc")) {
        const std::string name = proc.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = static_cast<pid_t>(std::stol(name));
        if (pid == ::getpid()) continue;
        std::ifstream environ(proc.path() / "environ", std::ios::binary);
        std::string variable;
        while (std::getline(environ, variable, '\0')) {
            if (variable == entry) {
                found.push_back(pid);
                break;
            }
        }
    }
    return found;
}

// Sends SIGKILL to every process whose environment holds `entry` and waits until they
// are gone.
inline void kill_processes_with_environment(const std::string& entry) {
    const std::vector<pid_t> pids = processes_with_environment(entry);
    for (const pid_t pid : pids) ::kill(pid, SIGKILL);
    eventually([&] {
        for (const pid_t pid : pids) {
            if (is_alive(pid)) return false;
        }
        return true;
    });
}

// Reads a process id that a script wrote to `path`, waiting for the file to appear.
inline pid_t read_pid_file(const std::filesystem::path& path) {
    pid_t pid = 0;
    eventually([&] {
        std::ifstream(path) >> pid;
        return pid > 0;
    });
    return pid;
}

// Sends standard error (fd 2, shared with child processes) to a file while it lives.
class StderrCapture {
public:
    StderrCapture() : m_saved(::dup(STDERR_FILENO)) {
        const int fd = ::open(m_dir.path().c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd < 0 || m_saved < 0) std::abort();
        m_file = fd;
        ::dup2(m_file, STDERR_FILENO);
    }
    ~StderrCapture() {
        ::dup2(m_saved, STDERR_FILENO);
        ::close(m_saved);
        ::close(m_file);
    }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    std::string text() const {
        std::string result;
        char buffer[4096];
        off_t at = 0;
        ssize_t n;
        while ((n = ::pread(m_file, buffer, sizeof buffer, at)) > 0) {
            result.append(buffer, static_cast<std::size_t>(n));
            at += n;
        }
        return result;
    }

    bool contains(const std::string& needle) const { return text().find(needle) != std::string::npos; }

private:
    TempDir m_dir;
    int m_saved;
    int m_file = -1;
};

// A TCP listener on 0.0.0.0 that holds a port while it lives (0 = a port the system picks).
class PortHolder {
public:
    explicit PortHolder(std::uint16_t port = 0) : m_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        socklen_t size = sizeof address;
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(m_fd, 8) != 0 ||
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            std::abort();
        }
        m_port = ntohs(address.sin_port);
    }
    ~PortHolder() { ::close(m_fd); }
    PortHolder(const PortHolder&) = delete;
    PortHolder& operator=(const PortHolder&) = delete;

    std::uint16_t port() const { return m_port; }

private:
    int m_fd;
    std::uint16_t m_port = 0;
};

// A port on which nothing listens right now, taken below the system's ephemeral range:
// a port the system hands out for port 0 is also the one it gives the next outgoing
// connection of any parallel test, which then blocks a later bind of it.
inline std::uint16_t free_port() {
    unsigned ephemeral_low = 32768;
    if (std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range"); range) range >> ephemeral_low;
    const unsigned low = 10000;
    if (ephemeral_low <= low + 1000) return PortHolder().port();
    static std::mt19937 pick{std::random_device{}()};
    std::uniform_int_distribution<unsigned> port(low, ephemeral_low - 1);
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const auto candidate = static_cast<std::uint16_t>(port(pick));
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(candidate);
        const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        if (bound) return candidate;
    }
    return PortHolder().port();
}

}  // namespace test_support
