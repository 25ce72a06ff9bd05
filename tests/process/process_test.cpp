#include "process/process.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <future>

#include "support/case_name.hpp"
#include "support/process_fixtures.hpp"

namespace {

using namespace std::chrono_literals;
using process::Child;
using process::TerminationMode;
using test_support::eventually;
using test_support::is_alive;
using test_support::read_file;
using test_support::read_pid_file;

// Time passes only when a test moves the clock, so no deadline passes by itself.
class ChildTest : public ::testing::Test {
protected:
    // Writes a script into the temporary directory and spawns it.
    // A script line that starts, in the background, a process that ignores SIGTERM; it
    // writes its process id to the file `name` only once it ignores the signal, so that a
    // test which reads the id and then signals cannot reach it before.
    std::string stubborn_grandchild(const char* name) const {
        return "(trap '' TERM; exec sh -c \"echo \\$\\$ > '" + path(name) + "'; exec sleep 30\") &";
    }

    Child spawn_script(const std::string& body, process::SpawnOptions options = {}) {
        const auto script = dir.path() / "child.sh";
        test_support::write_script(script, body);
        options.program = script.string();
        options.clock = clock;
        auto child = Child::spawn(options);
        if (!child) ADD_FAILURE() << child.error().message;
        return std::move(*child);
    }

    std::string path(const char* name) const { return (dir.path() / name).string(); }

    process::Pacing pacing() const { return {*clock, *sleeper, poll}; }

    static constexpr std::chrono::milliseconds poll{50};
    static constexpr process::StopTimeouts timeouts{5s, 3s};

    test_support::TempDir dir;
    std::shared_ptr<base::ManualClock> clock = std::make_shared<base::ManualClock>();
    std::shared_ptr<base::ManualSleeper> sleeper = std::make_shared<base::ManualSleeper>(clock);
};

TEST_F(ChildTest, spawned_process_gets_the_given_arguments_and_environment) {
    ::setenv("KELO_TEST_HOST_VARIABLE", "from host", 1);
    ::setenv("KELO_TEST_REPLACED", "old", 1);
    process::SpawnOptions options;
    options.args = {"run", "some script.js"};
    options.env = {{"KELO_TEST_REPLACED", "new"}, {"KELO_TEST_ADDED", "x=y"}};
    auto child = spawn_script("printf '%s\\n' \"$@\" > '" + path("args") + "'; env > '" + path("env") + "'", options);
    ASSERT_TRUE(child.wait().has_value());

    EXPECT_EQ(read_file(dir.path() / "args"), "run\nsome script.js\n");
    const std::string env = read_file(dir.path() / "env");
    EXPECT_NE(env.find("KELO_TEST_HOST_VARIABLE=from host\n"), std::string::npos);
    EXPECT_NE(env.find("KELO_TEST_REPLACED=new\n"), std::string::npos);
    EXPECT_EQ(env.find("KELO_TEST_REPLACED=old"), std::string::npos);
    EXPECT_NE(env.find("KELO_TEST_ADDED=x=y\n"), std::string::npos);
}

TEST_F(ChildTest, child_leads_a_process_group_of_its_own) {
    auto child = spawn_script("echo $$ > '" + path("ready") + "'; exec sleep 30");
    read_pid_file(dir.path() / "ready");
    EXPECT_EQ(::getpgid(child.pid()), child.pid());
    EXPECT_NE(::getpgid(child.pid()), ::getpgrp());
    ASSERT_TRUE(process::kill_with_timeout(child, TerminationMode::Graceful, timeouts, pacing()).has_value());
}

TEST_F(ChildTest, standard_input_stays_open_until_the_handle_is_dropped) {
    const std::string reader = "cat > /dev/null; touch '" + path("eof") + "'";
    std::optional<Child> child = spawn_script(reader);
    // A second child must not inherit the first one's pipe end, or the first never sees the end of input.
    test_support::write_script(dir.path() / "other.sh", "exec sleep 30");
    auto other = Child::spawn({.program = path("other.sh"), .args = {}, .env = {}});
    ASSERT_TRUE(other.has_value());

    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "eof"));
    EXPECT_FALSE(child->try_wait().value().has_value());

    const Child& kept = *child;
    const pid_t pid = kept.pid();
    child.reset();
    EXPECT_TRUE(eventually([&] { return std::filesystem::exists(dir.path() / "eof"); }));
    EXPECT_TRUE(eventually([&] { return !is_alive(pid); }));
    ASSERT_TRUE(process::kill_with_timeout(*other, TerminationMode::Graceful, timeouts, pacing()).has_value());
}

TEST_F(ChildTest, dropping_the_handle_neither_signals_nor_waits) {
    std::optional<Child> child = spawn_script("trap 'touch " + path("term") + "' TERM; while :; do sleep 0.05; done");
    const pid_t pid = child->pid();
    std::this_thread::sleep_for(100ms);
    child.reset();
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(is_alive(pid));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "term"));
    ::kill(-pid, SIGKILL);
}

struct MissingProgram {
    const char* name;
    const char* program;
};

void PrintTo(const MissingProgram& program, std::ostream* out) { *out << program.program; }

class SpawnFailure : public ::testing::TestWithParam<MissingProgram> {};

TEST_P(SpawnFailure, spawning_a_missing_program_fails_with_not_found) {
    auto child = Child::spawn({.program = GetParam().program, .args = {"run"}, .env = {}});
    ASSERT_FALSE(child.has_value());
    EXPECT_EQ(child.error().kind, base::ErrorKind::NotFound);
    EXPECT_EQ(child.error().message, "No such file or directory (os error 2)");
}

INSTANTIATE_TEST_SUITE_P(Programs, SpawnFailure,
                         ::testing::Values(MissingProgram{"bare_name", "kelo-no-such-runtime"},
                                           MissingProgram{"path", "/nonexistent/resources/bun"}),
                         test_support::case_name);

TEST_F(ChildTest, standard_error_cannot_be_a_pipe) {
    process::SpawnOptions options;
    options.program = "/bin/true";
    options.stderr_to = process::Output::Pipe;
    auto child = Child::spawn(options);
    ASSERT_FALSE(child.has_value());
    EXPECT_EQ(child.error().kind, base::ErrorKind::InvalidInput);
}

TEST_F(ChildTest, exit_status_is_the_raw_wait_status_and_stays_available) {
    auto child = spawn_script("read line; exit 3");
    EXPECT_FALSE(child.try_wait().value().has_value());
    ASSERT_TRUE(process::kill_with_timeout(child, TerminationMode::Graceful, timeouts, pacing()).has_value());
    const int status = child.try_wait().value().value();
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_EQ(child.try_wait().value(), status);
    EXPECT_EQ(child.wait().value(), status);

    auto exiting = spawn_script("exit 3");
    EXPECT_EQ(exiting.wait().value(), 3 << 8);
    EXPECT_EQ(exiting.try_wait().value(), 3 << 8);
}

TEST_F(ChildTest, end_time_is_the_moment_the_child_ended_not_the_moment_of_the_question) {
    auto child = spawn_script("exit 0");
    const auto ended = clock->steady_now();
    ASSERT_TRUE(child.wait().has_value());
    clock->advance(10s);
    EXPECT_EQ(child.ended_at(), ended);
}

TEST_F(ChildTest, stop_ends_a_child_that_honours_sigterm_without_sigkill) {
    auto child = spawn_script("sleep 30 & echo $! > '" + path("grandchild") + "'; wait");
    const pid_t grandchild = read_pid_file(dir.path() / "grandchild");
    test_support::StderrCapture err;
    ASSERT_TRUE(process::kill_with_timeout(child, TerminationMode::Graceful, timeouts, pacing()).has_value());
    EXPECT_FALSE(err.contains("did not exit"));
    EXPECT_TRUE(WIFSIGNALED(child.try_wait().value().value()));
    EXPECT_TRUE(eventually([&] { return !is_alive(grandchild); }));
}

struct StopCase {
    const char* name;
    TerminationMode mode;
    // How far the clock moves once the stop waits for the child; nothing when it must not wait.
    std::chrono::nanoseconds wait;
    const char* line;
};

void PrintTo(const StopCase& stop, std::ostream* out) { *out << stop.name; }

class StubbornChild : public ChildTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StubbornChild, child_that_ignores_sigterm_is_killed_with_its_group_after_the_grace_period) {
    auto child = spawn_script("trap '' TERM; sleep 30 & echo $! > '" + path("grandchild") +
                              "'; while :; do sleep 0.05; done");
    const pid_t grandchild = read_pid_file(dir.path() / "grandchild");
    test_support::StderrCapture err;
    auto stopping = std::async(std::launch::async, [&] {
        return process::kill_with_timeout(child, GetParam().mode, timeouts, pacing());
    });
    if (GetParam().wait > 0ns) {
        ASSERT_TRUE(sleeper->wait_for_sleep_of(poll));
        EXPECT_FALSE(child.try_wait().value().has_value()) << "killed before the grace period was over";
        sleeper->advance(GetParam().wait);
    }
    ASSERT_TRUE(stopping.get().has_value());
    EXPECT_TRUE(err.contains(GetParam().line)) << err.text();
    const int status = child.try_wait().value().value();
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
    EXPECT_FALSE(is_alive(grandchild));
}

INSTANTIATE_TEST_SUITE_P(
    Modes, StubbornChild,
    ::testing::Values(StopCase{"graceful", TerminationMode::Graceful, 5s, "Sidecar did not exit within 5s, sending SIGKILL\n"},
                      StopCase{"forceful", TerminationMode::Forceful, 0ns, "Sidecar did not exit within 0ns, sending SIGKILL\n"}),
    test_support::case_name);

TEST_F(ChildTest, stop_kills_what_ignores_sigterm_in_the_group_of_a_child_that_ended_and_waits_until_it_is_gone) {
    auto child = spawn_script(stubborn_grandchild("grandchild") + " wait");
    const pid_t grandchild = read_pid_file(dir.path() / "grandchild");
    test_support::StderrCapture err;
    ASSERT_TRUE(process::kill_with_timeout(child, TerminationMode::Graceful, timeouts, pacing()).has_value());
    EXPECT_TRUE(WIFSIGNALED(child.try_wait().value().value()));
    EXPECT_FALSE(is_alive(grandchild));
    EXPECT_TRUE(process::wait_for_group_exit(child.pid(), 0ns));
    EXPECT_FALSE(err.contains("did not exit")) << err.text();
}

// Makes the next process the system creates get `pid`, as far as others do not fork first.
pid_t spawn_bystander_with_pid(pid_t pid) {
    for (int attempt = 0; attempt < 50; ++attempt) {
        std::ofstream last("/proc/sys/kernel/ns_last_pid");
        if (!(last << pid - 1 << std::flush)) return -1;
        last.close();
        pid_t spawned = -1;
        char sleep_path[] = "/bin/sleep";
        char seconds[] = "30";
        char* argv[] = {sleep_path, seconds, nullptr};
        if (::posix_spawn(&spawned, sleep_path, nullptr, nullptr, argv, environ) != 0) return -1;
        if (spawned == pid) return spawned;
        ::kill(spawned, SIGKILL);
        ::waitpid(spawned, nullptr, 0);
    }
    return -1;
}

TEST_F(ChildTest, a_collected_child_id_is_never_signalled_even_when_another_process_has_it) {
    auto child = spawn_script("exit 0");
    ASSERT_TRUE(child.wait().has_value());
    const pid_t bystander = spawn_bystander_with_pid(child.pid());
    if (bystander < 0) GTEST_SKIP() << "cannot steer process ids here (needs a writable ns_last_pid)";

    test_support::StderrCapture err;
    EXPECT_TRUE(process::kill_with_timeout(child, TerminationMode::Graceful, timeouts, pacing()).has_value());
    EXPECT_FALSE(child.signal_group_or_child(SIGKILL, "sidecar"));
    std::this_thread::sleep_for(50ms);
    int status = 0;
    EXPECT_EQ(::waitpid(bystander, &status, WNOHANG), 0) << "the process now owning the id was signalled";
    ::kill(bystander, SIGKILL);
    ::waitpid(bystander, &status, 0);
}

TEST_F(ChildTest, leftover_cleanup_removes_what_remains_in_the_group_of_an_ended_child) {
    auto child = spawn_script("sleep 30 & echo $! > '" + path("grandchild") + "'; exit 1");
    const pid_t grandchild = read_pid_file(dir.path() / "grandchild");
    ASSERT_EQ(child.wait().value(), 1 << 8);
    ASSERT_TRUE(is_alive(grandchild));

    test_support::StderrCapture err;
    process::cleanup_process_group(child.pid(), timeouts, "exited sidecar leftover", pacing());
    EXPECT_TRUE(err.contains("Killing exited sidecar leftover process group: PGID " + std::to_string(child.pid()) +
                             "\n"));
    EXPECT_FALSE(is_alive(grandchild));
    EXPECT_FALSE(err.contains("did not exit")) << err.text();
}

TEST_F(ChildTest, leftover_that_ignores_sigterm_gets_sigkill_after_the_timeout_and_is_gone_when_the_cleanup_ends) {
    auto child = spawn_script(stubborn_grandchild("grandchild") + " exit 0");
    const pid_t grandchild = read_pid_file(dir.path() / "grandchild");
    ASSERT_TRUE(child.wait().has_value());

    test_support::StderrCapture err;
    auto cleaning = std::async(std::launch::async, [&] {
        process::cleanup_process_group(child.pid(), timeouts, "exited sidecar leftover", pacing());
    });
    ASSERT_TRUE(sleeper->wait_for_sleep_of(poll));
    sleeper->advance(timeouts.grace - 1ns);
    ASSERT_TRUE(sleeper->wait_for_sleep_of(poll));
    EXPECT_TRUE(is_alive(grandchild));
    sleeper->advance(1ns);
    cleaning.get();
    EXPECT_TRUE(err.contains("exited sidecar leftover process group " + std::to_string(child.pid()) +
                             " did not exit within 5s, sending SIGKILL\n"))
        << err.text();
    EXPECT_FALSE(is_alive(grandchild));
    EXPECT_TRUE(process::wait_for_group_exit(child.pid(), 0ns));
}

TEST_F(ChildTest, leftover_cleanup_of_a_group_that_is_gone_returns_without_waiting) {
    auto child = spawn_script("exit 0");
    ASSERT_TRUE(child.wait().has_value());
    test_support::StderrCapture err;
    // The clock never moves: a cleanup that waited would never end.
    process::cleanup_process_group(child.pid(), timeouts, "exited sidecar leftover", pacing());
    EXPECT_FALSE(err.contains("did not exit"));
    EXPECT_FALSE(err.contains("Failed to signal"));
}

TEST(SignalProcessGroup, refuses_the_own_group_and_every_process) {
    test_support::StderrCapture err;
    EXPECT_FALSE(process::signal_process_group(0, 0, "sidecar"));
    EXPECT_FALSE(process::signal_process_group(1, 0, "sidecar"));
    EXPECT_TRUE(err.contains("Failed to signal sidecar process group 1 with signal 0: Invalid argument (os error 22)\n"))
        << err.text();
}

TEST(SignalProcessGroup, a_missing_group_fails_silently) {
    test_support::StderrCapture err;
    EXPECT_FALSE(process::signal_process_group(0x3ffffff0, SIGTERM, "sidecar"));
    EXPECT_EQ(err.text(), "");
}

struct DurationCase {
    std::chrono::nanoseconds duration;
    const char* text;
};

void PrintTo(const DurationCase& duration, std::ostream* out) { *out << duration.text; }

class FormatDuration : public ::testing::TestWithParam<DurationCase> {};

TEST_P(FormatDuration, renders_like_the_stop_lines) {
    EXPECT_EQ(process::format_duration(GetParam().duration), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Cases, FormatDuration,
                         ::testing::Values(DurationCase{5s, "5s"}, DurationCase{3s, "3s"}, DurationCase{0s, "0ns"},
                                           DurationCase{1500ms, "1.5s"}, DurationCase{200ms, "200ms"},
                                           DurationCase{1050us, "1.05ms"}, DurationCase{7ns, "7ns"},
                                           DurationCase{12us, "12\u00b5s"}, DurationCase{1s, "1s"},
                                           DurationCase{1ms, "1ms"}, DurationCase{1us, "1\u00b5s"}),
                         [](const auto& duration) { return std::to_string(duration.param.duration.count()) + "ns"; });

}  // namespace
