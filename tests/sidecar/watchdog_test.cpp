#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "sidecar/sidecar_fixture.hpp"

namespace sidecar_test {
namespace {

class WatchdogTest : public SidecarFixture {
protected:
    // Starts the first child and the watchdog, as the set-up does.
    pid_t start_with_watchdog() {
        const pid_t pid = start_and_hold();
        sidecar::start_watchdog(app());
        return pid;
    }

    bool watchdog_ended() {
        return eventually([&] { return !state().watchdog_running; });
    }

    std::uint32_t crashes() {
        std::lock_guard lock(state().startup_crashes_mutex);
        return state().startup_crashes;
    }
};

TEST_F(WatchdogTest, early_crashes_are_reported_and_restarted_twice_then_it_gives_up) {
    write_runtime("sleep 0.2; exit 1");
    launch();
    test_support::StderrCapture err;
    start_with_watchdog();

    ASSERT_TRUE(eventually([&] { return sidecar_errors().size() == 3; }, 10s)) << err.text();
    EXPECT_TRUE(watchdog_ended());
    EXPECT_EQ(sidecar_errors(), (std::vector{error_json("startup_crash", false, 1), error_json("startup_crash", false, 1),
                                             error_json("startup_crash", true, 1)}));
    EXPECT_EQ(starts(), 3);
    const std::string log = err.text();
    EXPECT_NE(log.find("Sidecar exited unexpectedly: exit status: 1 (wait status 256)\n"), std::string::npos);
    EXPECT_NE(log.find("Restarting sidecar...\nStarting Bun sidecar: "), std::string::npos);
    EXPECT_NE(log.find("Sidecar startup failed 3 time(s) (kind: startup_crash), giving up\n"), std::string::npos);
    EXPECT_EQ(base::to_json_compact(sidecar::get_sidecar_status(app().state<sidecar::SidecarState>())),
              R"({"running":false,"updateInstallInProgress":false,"watchdogRunning":false})");
}

TEST_F(WatchdogTest, an_early_crash_counts_even_when_the_check_comes_after_the_early_window) {
    write_runtime("exit 1");
    auto settings = fast_settings();
    settings.early_crash_window = 400ms;
    settings.watchdog_period = 700ms;
    launch(settings);
    start_with_watchdog();
    ASSERT_TRUE(eventually([&] { return !sidecar_errors().empty(); }, 5s));
    EXPECT_EQ(sidecar_errors().front(), error_json("startup_crash", false, 1));
}

TEST_F(WatchdogTest, sigill_gives_up_at_once_and_a_later_restart_command_starts_again) {
    write_runtime("ulimit -c 0; kill -ILL $$");
    launch();
    test_support::StderrCapture err;
    start_with_watchdog();

    ASSERT_TRUE(watchdog_ended());
    EXPECT_EQ(sidecar_errors(), std::vector{error_json("cpu_unsupported", true, std::nullopt)});
    EXPECT_TRUE(err.contains("Sidecar startup failed 1 time(s) (kind: cpu_unsupported), giving up\n")) << err.text();
    EXPECT_FALSE(err.contains("Restarting sidecar..."));
    EXPECT_EQ(starts(), 1);
    EXPECT_EQ(crashes(), 1u);

    write_runtime("exec sleep 30");
    ASSERT_TRUE(harness().on_main([&] { EXPECT_TRUE(sidecar::restart_sidecar(app()).has_value()); }));
    EXPECT_TRUE(started(2));
    EXPECT_EQ(crashes(), 0u);
    EXPECT_TRUE(state().watchdog_running);
}

TEST_F(WatchdogTest, a_child_killed_from_outside_early_is_a_restartable_crash_without_exit_code) {
    write_runtime("exec sleep 30");
    launch();
    const pid_t pid = start_with_watchdog();
    ASSERT_TRUE(started(1));
    ::kill(pid, SIGKILL);
    ASSERT_TRUE(started(2));
    EXPECT_EQ(sidecar_errors(), std::vector{error_json("startup_crash", false, std::nullopt)});
    EXPECT_TRUE(state().watchdog_running);
}

TEST_F(WatchdogTest, a_late_end_resets_the_count_and_restarts_without_an_event) {
    // Starts 1 and 2 crash at once, start 3 runs past the early window, later starts keep running.
    write_runtime("n=$(wc -l < '" + path("starts") + "')\n"
                  "if [ $n -le 2 ]; then exit 1; fi\n"
                  "if [ $n -eq 3 ]; then sleep 0.6; exit 0; fi\n"
                  "exec sleep 30");
    auto settings = fast_settings();
    settings.early_crash_window = 400ms;
    launch(settings);
    test_support::StderrCapture err;
    start_with_watchdog();

    ASSERT_TRUE(eventually([&] { return starts() == 4; }, 10s)) << err.text();
    EXPECT_EQ(sidecar_errors(),
              (std::vector{error_json("startup_crash", false, 1), error_json("startup_crash", false, 1)}));
    EXPECT_EQ(crashes(), 0u);
    EXPECT_TRUE(err.contains("Sidecar exited unexpectedly: exit status: 0 (wait status 0)\n"));
    EXPECT_TRUE(state().watchdog_running);
}

TEST_F(WatchdogTest, what_an_ended_child_left_in_its_group_is_removed) {
    write_runtime(leaves_grandchild_once());
    launch();
    test_support::StderrCapture err;
    const pid_t pid = start_with_watchdog();
    const pid_t grandchild = test_support::read_pid_file(dir.path() / "grandchild");
    ASSERT_TRUE(started(2));
    EXPECT_TRUE(err.contains("Killing exited sidecar leftover process group: PGID " + std::to_string(pid) + "\n"));
    EXPECT_TRUE(eventually([&] { return !test_support::is_alive(grandchild); }));
}

TEST_F(WatchdogTest, a_failed_restart_reports_spawn_failed_and_ends_the_watchdog) {
    write_runtime("/bin/rm \"$0\"; exit 1");
    const std::string saved_path = std::getenv("PATH");
    set_path(dir.path().string());
    launch();
    test_support::StderrCapture err;
    start_with_watchdog();

    ASSERT_TRUE(watchdog_ended());
    set_path(saved_path);
    EXPECT_TRUE(err.contains("Failed to restart sidecar: No such file or directory (os error 2)\n")) << err.text();
    EXPECT_EQ(sidecar_errors(),
              (std::vector{error_json("startup_crash", false, 1), error_json("spawn_failed", true, std::nullopt)}));

    write_runtime("exec sleep 30");
    ASSERT_TRUE(harness().on_main([&] { EXPECT_TRUE(sidecar::restart_sidecar(app()).has_value()); }));
    EXPECT_TRUE(state().watchdog_running);
    EXPECT_TRUE(sidecar::get_sidecar_status(app().state<sidecar::SidecarState>()).running);
}

TEST_F(WatchdogTest, during_an_install_the_watchdog_neither_reports_nor_restarts) {
    write_runtime("exec sleep 30");
    launch();
    start_with_watchdog();
    ASSERT_TRUE(started(1));
    ASSERT_TRUE(state().stop_for_update_install().has_value());
    std::this_thread::sleep_for(5 * state().settings().watchdog_period);
    EXPECT_EQ(starts(), 1);
    EXPECT_TRUE(sidecar_errors().empty());
    EXPECT_TRUE(state().watchdog_running);
}

TEST_F(WatchdogTest, shutdown_ends_the_watchdog_within_one_period) {
    write_runtime("exec sleep 30");
    launch();
    start_with_watchdog();
    test_support::StderrCapture err;
    state().initiate_shutdown();
    const auto stopped = std::chrono::steady_clock::now();
    ASSERT_TRUE(watchdog_ended());
    EXPECT_LE(std::chrono::steady_clock::now() - stopped, 2 * state().settings().watchdog_period);
    EXPECT_TRUE(err.contains("Watchdog: shutdown in progress, exiting watchdog thread\n"));
}

TEST_F(WatchdogTest, a_second_start_while_one_runs_does_nothing) {
    write_runtime("exec sleep 30");
    launch();
    const pid_t pid = start_with_watchdog();
    sidecar::start_watchdog(app());
    ASSERT_TRUE(started(1));
    ::kill(pid, SIGKILL);
    ASSERT_TRUE(started(2));
    std::this_thread::sleep_for(3 * state().settings().watchdog_period);
    // Two watchdogs would both restart: one start per crash shows there is one.
    EXPECT_EQ(starts(), 2);
    EXPECT_EQ(sidecar_errors().size(), 1u);
}

using WatchdogDeathTest = WatchdogTest;

TEST_F(WatchdogDeathTest, a_taken_port_at_a_restart_shows_the_dialog_while_the_main_thread_wants_the_lock) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    write_runtime("exec sleep 30");
    EXPECT_EXIT(
        {
            // Turns a deadlock into a failure instead of a hang.
            ::alarm(10);
            launch();
            const pid_t pid = start_with_watchdog();
            test_support::PortHolder holder(state().settings().port);
            ::kill(pid, SIGKILL);
            // The main thread keeps reaching for the process lock: a restart that showed the
            // dialog while holding it would wait for the main thread forever.
            harness().on_main([&] {
                const auto until = std::chrono::steady_clock::now() + 2s;
                while (std::chrono::steady_clock::now() < until) {
                    { std::lock_guard lock(state().process_mutex); }
                    std::this_thread::sleep_for(1ms);
                }
            });
            harness().wait_for_exit(5s);
        },
        ::testing::ExitedWithCode(1), "Kelowyn: Please quit the running Kelo instance first");
}

}  // namespace
}  // namespace sidecar_test
