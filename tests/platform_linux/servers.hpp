#pragma once
// Servers the Linux platform tests start for themselves: a PulseAudio server with a pipe
// source, and an Xvfb display (support/virtual_display.hpp). Neither touches the
// developer's own session: each has its own runtime folder or display number, and both
// end with the fixture.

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
#include "support/virtual_display.hpp"

namespace test_support {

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
        // Until it serves or ends, however long a busy machine keeps it from either.
        const auto serves = [&] { return socket_accepts(m_socket) && std::filesystem::exists(m_pipe); };
        eventually([&] { return serves() || !is_alive(m_pid); }, std::chrono::seconds(120));
        if (!serves()) end_child(m_pid);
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

}  // namespace test_support
