#pragma once
// Whole programs run by a test: any program in a temporary folder with HOME beside it,
// and the built host, copied there and run inside a network namespace of its own so that
// port 19720 is free and private. A host test fills resources() with a sidecar runtime
// and script before it starts the host.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/unique_fd.hpp"
#include "support/process_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace core_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::eventually;
using test_support::read_file;

// Whether this test may make network namespaces (unshare -n needs root).
inline bool can_make_network_namespace() { return std::system("unshare -n true 2>/dev/null") == 0; }

// A whole program that a test runs: its temporary folder with HOME in it, its process and
// its log. Every process it starts carries the test's entry in its environment.
class HostProcess : public ::testing::Test {
protected:
    // The host stops its sidecar group on SIGTERM; whatever it or a port holder left
    // still carries this test's entry in its environment and is killed.
    void TearDown() override {
        if (m_pid > 0 && !m_status) {
            ::kill(m_pid, SIGTERM);
            if (!wait_for_exit()) {
                ::kill(m_pid, SIGKILL);
                ::waitpid(m_pid, nullptr, 0);
            }
        }
        test_support::kill_processes_with_environment(test_entry());
    }

    // Marks every process this test starts, the host's sidecar and its children included.
    std::string test_entry() const { return "KELO_TEST_HOST=" + dir.path().string(); }

    enum class Network { Shared, Own };

    // Starts `program` in the test's folder, its output going to the log, with HOME, a
    // plain PATH and SHELL, the test's entry and markers, and `environment` besides.
    // With Network::Own it runs in a new network namespace whose loopback interface is
    // up, after the shell commands `before` (each ending in "&& ").
    void launch(const fs::path& program, std::vector<std::string> environment, Network network,
                const std::string& before = "") {
        for (std::string entry : {"HOME=" + home().string(), std::string("PATH=/usr/sbin:/usr/bin:/sbin:/bin"),
                                  std::string("SHELL=/bin/sh"), test_entry()}) {
            environment.push_back(std::move(entry));
        }
        for (auto& marker : test_support::test_marker_environment()) environment.push_back(std::move(marker));
        std::vector<std::string> argv = {program.string()};
        if (network == Network::Own) {
            argv = {"/usr/bin/unshare", "-n", "sh", "-c", "ip link set lo up && " + before + "exec \"$0\"",
                    program.string()};
        }
        m_pid = test_support::spawn_logged(argv, environment, (dir / "host.log").string(), dir.path());
        ASSERT_GE(m_pid, 0);
    }

    // Waits at most `limit` for the host to end; its exit code, or nothing. The default
    // leaves room for a stop of the sidecar (up to 5 s) on a busy machine.
    std::optional<int> wait_for_exit(std::chrono::milliseconds limit = 60s) {
        if (m_status) return exit_code();
        eventually(
            [&] {
                int status = 0;
                if (::waitpid(m_pid, &status, WNOHANG) == m_pid) m_status = status;
                return m_status.has_value();
            },
            limit);
        return exit_code();
    }

    std::optional<int> exit_code() const {
        if (!m_status || !WIFEXITED(*m_status)) return std::nullopt;
        return WEXITSTATUS(*m_status);
    }

    std::string log() const { return fs::exists(dir / "host.log") ? read_file(dir / "host.log") : ""; }
    bool logged(const std::string& text) const { return log().find(text) != std::string::npos; }
    // How many times `part` stands in the log.
    std::size_t occurrences(const std::string& part) const {
        const std::string text = log();
        std::size_t count = 0;
        for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
        return count;
    }

    fs::path home() const { return dir / "home"; }

    test_support::TempDir dir;
    pid_t m_pid = -1;
    std::optional<int> m_status;
};

// The built host: a copy of the binary in the test's folder, run in a network namespace
// of its own.
class HostBinaryProcess : public HostProcess {
protected:
    void SetUp() override {
        const char* build = std::getenv("KELO_BUILD_DIR");
        ASSERT_NE(build, nullptr) << "KELO_BUILD_DIR names the build folder (ctest sets it)";
        if (!can_make_network_namespace()) {
            GTEST_SKIP() << "cannot create a network namespace here (unshare -n needs root)";
        }
        fs::copy_file(fs::path(build) / "kelowyn", dir / "kelowyn");
        fs::permissions(dir / "kelowyn", fs::perms::owner_exec, fs::perm_options::add);
        fs::create_directories(home());
    }

    // Starts the host in a new network namespace; `before` runs in the namespace first.
    void start(const std::string& before = "") { launch(dir / "kelowyn", {}, Network::Own, before); }

    fs::path resources() const { return dir / "resources"; }

    // Whether the host has come to the end of its set-up.
    bool set_up_done() const { return logged("Detected notch geometry"); }

    // A fake sidecar in resources(): the runtime "bun" a shell script with `body`, run in
    // the test's folder, beside the uv tool and the script the host looks for.
    void fake_sidecar(const std::string& body) {
        test_support::write_script(resources() / "bun", "cd '" + dir.path().string() + "'\n" + body);
        test_support::write_script(resources() / "uv", "exit 0");
        test_support::write_file(resources() / "sidecar" / "dist" / "index.js", "// sidecar\n");
    }
};

// The network namespace of a process, held open so that it outlives the processes in it.
class NetworkNamespace {
public:
    explicit NetworkNamespace(pid_t member)
        : m_fd(::open(("/proc/" + std::to_string(member) + "/ns/net").c_str(), O_RDONLY | O_CLOEXEC)) {}

    bool valid() const { return m_fd.valid(); }

    // Runs `body` in a child process that has entered the namespace; its exit code, or
    // nothing when the child could not enter it or ended otherwise.
    std::optional<int> run(const std::function<int()>& body) const {
        const pid_t child = ::fork();
        if (child < 0) return std::nullopt;
        if (child == 0) {
            if (::setns(m_fd.get(), CLONE_NEWNET) != 0) ::_exit(126);
            ::_exit(body());
        }
        int status = 0;
        if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) == 126) {
            return std::nullopt;
        }
        return WEXITSTATUS(status);
    }

private:
    base::UniqueFd m_fd;
};

}  // namespace core_test
