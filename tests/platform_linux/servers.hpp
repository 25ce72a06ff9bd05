#pragma once
// Servers the Linux platform tests start for themselves: a PulseAudio server with a pipe
// source, and an Xvfb display. Neither touches the developer's own session: each has its
// own runtime folder or display number, and both end with the fixture.

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/process_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace test_support {

// The full path of `program` on PATH, if it is there.
inline std::optional<std::filesystem::path> find_program(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= folders.size()) {
        const std::size_t end = std::min(folders.find(':', start), folders.size());
        const std::filesystem::path candidate = std::filesystem::path(folders.substr(start, end - start)) / program;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return std::nullopt;
}

inline void end_child(pid_t& pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    pid = -1;
}

inline bool socket_accepts(const std::filesystem::path& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return connected;
}

// A PulseAudio server with one source, "testmic", fed from a named pipe in raw samples of
// the given format, rate and channel count. PULSE_SERVER points this process at it.
class SoundServer {
public:
    SoundServer(std::string format, unsigned rate, unsigned channels) {
        const auto program = find_program("pulseaudio");
        if (!program) return;
        std::filesystem::create_directories(m_dir / "runtime");
        ::chmod((m_dir / "runtime").c_str(), 0700);
        m_socket = m_dir / "runtime" / "native";
        m_pipe = m_dir / "mic";
        const std::vector<std::string> argv = {
            program->string(), "--daemonize=no", "--exit-idle-time=-1", "-n", "--system=no", "--use-pid-file=no",
            "--disallow-exit", "--disable-shm=yes",
            "--load=module-native-protocol-unix auth-anonymous=1 socket=" + m_socket.string(),
            "--load=module-pipe-source source_name=testmic file=" + m_pipe.string() + " format=" + format +
                " rate=" + std::to_string(rate) + " channels=" + std::to_string(channels)};
        const std::vector<std::string> environment = {
            "HOME=" + m_dir.path().string(), "XDG_RUNTIME_DIR=" + (m_dir / "runtime").string(),
            "PULSE_RUNTIME_PATH=" + (m_dir / "runtime").string(), "PATH=/usr/bin:/bin"};
        m_pid = spawn_logged(argv, environment, m_dir / "pulseaudio.log", m_dir.path());
        if (!eventually([&] { return socket_accepts(m_socket) && std::filesystem::exists(m_pipe); },
                        std::chrono::seconds(20)))
            end_child(m_pid);
        if (m_pid > 0) ::setenv("PULSE_SERVER", ("unix:" + m_socket.string()).c_str(), 1);
    }
    ~SoundServer() {
        if (m_writer >= 0) ::close(m_writer);
        end_child(m_pid);
        ::unsetenv("PULSE_SERVER");
    }
    SoundServer(const SoundServer&) = delete;
    SoundServer& operator=(const SoundServer&) = delete;

    bool running() const { return m_pid > 0; }
    std::string log() const { return read_file(m_dir / "pulseaudio.log"); }

    // Writes raw samples into the source's pipe; the pipe stays open for later writes.
    bool feed(const void* data, std::size_t size) {
        if (m_writer < 0) m_writer = ::open(m_pipe.c_str(), O_WRONLY | O_CLOEXEC);
        const auto* bytes = static_cast<const char*>(data);
        while (size > 0) {
            const ssize_t written = ::write(m_writer, bytes, size);
            if (written <= 0) return false;
            bytes += written;
            size -= static_cast<std::size_t>(written);
        }
        return true;
    }

    // Runs pactl against this server, for example to unload the pipe source.
    bool pactl(const std::string& arguments) const {
        const std::string command = "PULSE_SERVER=unix:" + m_socket.string() + " pactl " + arguments + " >/dev/null 2>&1";
        return std::system(command.c_str()) == 0;
    }

private:
    TempDir m_dir;
    std::filesystem::path m_socket;
    std::filesystem::path m_pipe;
    pid_t m_pid = -1;
    int m_writer = -1;
};

// An Xvfb server on a display number it picks itself among the free ones.
class VirtualDisplay {
public:
    VirtualDisplay() {
        const auto program = find_program("Xvfb");
        if (!program) return;
        int fds[2];
        if (::pipe(fds) != 0) return;
        ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
        const std::vector<std::string> argv = {program->string(), "-displayfd", std::to_string(fds[1]),
                                               "-screen", "0", "640x480x24", "-nolisten", "tcp"};
        const std::vector<std::string> environment = {"PATH=/usr/bin:/bin"};
        m_pid = spawn_logged(argv, environment, m_dir / "xvfb.log", m_dir.path());
        ::close(fds[1]);
        std::string number;
        char c = 0;
        while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        ::close(fds[0]);
        if (number.empty()) {
            end_child(m_pid);
            return;
        }
        m_name = ":" + number;
    }
    ~VirtualDisplay() { end_child(m_pid); }
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    bool running() const { return m_pid > 0 && !m_name.empty(); }
    // The display's name, such as ":5".
    const std::string& name() const { return m_name; }

private:
    TempDir m_dir;
    pid_t m_pid = -1;
    std::string m_name;
};

}  // namespace test_support
