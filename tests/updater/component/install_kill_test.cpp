// An install killed at any moment leaves a whole application: the installing program runs
// under a tracer that kills it at a chosen system call, before, during and after the
// exchange of the folders, and each time the installed folder must hold exactly the old
// or exactly the new application, and run.

#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "updater/component/install.hpp"

namespace updater_test {
namespace {

struct TracedRun {
    std::size_t stops = 0;                      // system-call stops, entries and exits alike
    std::optional<std::size_t> exchange_stop;   // the stop at which the folders' exchange was entered
    std::optional<int> exit_code;               // none when the run was killed
};

// Runs the install child with `arguments` under ptrace; kills it at stop `kill_at` when
// given. The stops are counted alike in every run of the same input, so a count taken from
// a whole run names the same moment in the next one.
TracedRun run_traced(const std::vector<std::string>& arguments, std::optional<std::size_t> kill_at) {
    std::vector<char*> argv{const_cast<char*>(INSTALL_CHILD)};
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    // The leak checker of sanitizer builds cannot run under a tracer and would fail the run.
    std::string no_leak_check = "ASAN_OPTIONS=detect_leaks=0";
    std::vector<char*> environment{no_leak_check.data()};
    for (char** variable = environ; *variable != nullptr; ++variable) {
        if (!std::string_view(*variable).starts_with("ASAN_OPTIONS=")) environment.push_back(*variable);
    }
    environment.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        ::raise(SIGSTOP);
        ::execve(INSTALL_CHILD, argv.data(), environment.data());
        ::_exit(127);
    }
    TracedRun run;
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::ptrace(PTRACE_SETOPTIONS, pid, nullptr,
             reinterpret_cast<void*>(PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL | PTRACE_O_TRACEEXEC));
    int deliver = 0;
    while (true) {
        ::ptrace(PTRACE_SYSCALL, pid, nullptr, reinterpret_cast<void*>(static_cast<long>(deliver)));
        deliver = 0;
        if (::waitpid(pid, &status, 0) < 0) break;
        if (WIFEXITED(status)) {
            run.exit_code = WEXITSTATUS(status);
            break;
        }
        if (WIFSIGNALED(status)) break;
        const int signal = WSTOPSIG(status);
        if (signal != (SIGTRAP | 0x80)) {
            // Exec events and the tracer's own traps are not the child's signals.
            if (signal != SIGTRAP && signal != SIGSTOP) deliver = signal;
            continue;
        }
        ++run.stops;
        if (!run.exchange_stop) {
            __ptrace_syscall_info info{};
            if (::ptrace(PTRACE_GET_SYSCALL_INFO, pid, reinterpret_cast<void*>(sizeof info), &info) > 0 &&
                info.op == PTRACE_SYSCALL_INFO_ENTRY && info.entry.nr == SYS_renameat2) {
                run.exchange_stop = run.stops;
            }
        }
        if (kill_at && run.stops == *kill_at) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
    }
    return run;
}

TEST(InstallKill, an_install_killed_at_any_system_call_leaves_the_old_or_the_new_application_whole) {
    test_support::TempDir dir;
    const fs::path apps = dir / "apps";
    const fs::path app = apps / "Kelowyn.app";
    const fs::path bundle = dir / "bundle.tar.gz";
    const auto bundle_bytes = make_bundle(app_entries("1.5.0"));
    test_support::write_file(bundle, std::string(bundle_bytes.begin(), bundle_bytes.end()));
    const auto old_tree = app_tree("1.4.0");
    const auto new_tree = app_tree("1.5.0");
    const auto reinstall_old = [&] {
        fs::remove_all(app);
        write_app(apps, app_entries("1.4.0"));
    };
    const std::vector<std::string> arguments{bundle.string(), app.string(), "kelowyn"};

    reinstall_old();
    const TracedRun whole = run_traced(arguments, std::nullopt);
    ASSERT_EQ(whole.exit_code, 0);
    ASSERT_EQ(tree_of(app), new_tree);
    ASSERT_TRUE(whole.exchange_stop.has_value());

    // Every moment around the exchange, and a spread of moments before it (unpacking and
    // syncing) and after it (removing the old application).
    const std::size_t exchange = *whole.exchange_stop;
    const std::size_t before = exchange - std::min<std::size_t>(exchange - 1, 10);
    const std::size_t after = std::min(whole.stops, exchange + 10);
    std::vector<std::size_t> moments;
    for (std::size_t stop = 1; stop < before; stop += std::max<std::size_t>(1, before / 15)) moments.push_back(stop);
    for (std::size_t stop = before; stop < after; ++stop) moments.push_back(stop);
    for (std::size_t stop = after; stop < whole.stops; stop += std::max<std::size_t>(1, (whole.stops - after) / 15)) {
        moments.push_back(stop);
    }

    int old_seen = 0;
    int new_seen = 0;
    for (const std::size_t moment : moments) {
        reinstall_old();
        const TracedRun killed = run_traced(arguments, moment);
        ASSERT_FALSE(killed.exit_code.has_value()) << "the install ended before stop " << moment;
        const auto tree = tree_of(app);
        ASSERT_TRUE(tree == old_tree || tree == new_tree) << "killed at stop " << moment << " of " << whole.stops;
        const std::string printed = output_of(app / "kelowyn");
        ASSERT_EQ(printed, tree == new_tree ? "1.5.0\n" : "1.4.0\n") << "killed at stop " << moment;
        ++(tree == new_tree ? new_seen : old_seen);
    }
    // The kills fell on both sides of the exchange.
    EXPECT_GT(old_seen, 0);
    EXPECT_GT(new_seen, 0);

    // Whatever the last kill left behind, the next install completes and tidies up.
    reinstall_old();
    const TracedRun again = run_traced(arguments, std::nullopt);
    EXPECT_EQ(again.exit_code, 0);
    EXPECT_EQ(tree_of(app), new_tree);
    EXPECT_FALSE(fs::exists(updater::component::staging_folder(app)));
}

}  // namespace
}  // namespace updater_test
