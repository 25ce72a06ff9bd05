#pragma once
// An Xvfb server that a test program starts for itself, on a display number the server
// picks among the free ones, so that tests never touch the developer's own display. It
// ends with its owner.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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

// Ends the child `pid` with SIGTERM and collects it; nothing when there is none (-1).
inline void end_child(pid_t& pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    pid = -1;
}

class VirtualDisplay {
public:
    // One screen of `screen` ("<width>x<height>x<depth>"); `options` go on the server's
    // command line as they are (such as "-wr" for a white root window).
    explicit VirtualDisplay(const std::string& screen = "640x480x24", const std::vector<std::string>& options = {}) {
        const auto program = find_program("Xvfb");
        if (!program) return;
        int fds[2];
        if (::pipe(fds) != 0) return;
        ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
        std::vector<std::string> argv = {program->string(), "-displayfd", std::to_string(fds[1]),
                                         "-screen", "0", screen, "-nolisten", "tcp"};
        argv.insert(argv.end(), options.begin(), options.end());
        // The test marker lets scripts/test find a server whose test program died.
        std::vector<std::string> environment = test_marker_environment();
        environment.push_back("PATH=/usr/bin:/bin");
        m_pid = spawn_logged(argv, environment, m_dir / "xvfb.log", m_dir.path());
        ::close(fds[1]);
        const std::string number = read_line_and_close(fds[0]);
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
    // The display's name, such as ":5"; empty when the server did not start.
    const std::string& name() const { return m_name; }

private:
    TempDir m_dir;
    pid_t m_pid = -1;
    std::string m_name;
};

}  // namespace test_support
