#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "process/port.hpp"
#include "sidecar/sidecar_fixture.hpp"

namespace sidecar_test {
namespace {

using process::SteadyTime;

class WatchdogTest : public SidecarFixture {
protected:
    // Starts the first child and the watchdog, as the set-up does.
    pid_t start_with_watchdog() {
        const pid_t pid = start_and_hold();
        m_next_check = clock->steady_now() + state().settings().watchdog_period;
        sidecar::start_watchdog(app());
        return pid;
    }

    // Lets the watchdog make its next check: waits until it sleeps towards the check,
    // moves the clock there, and waits until the check is over (the watchdog sleeps
    // towards the one after, or has ended).
    void run_check() {
        ASSERT_TRUE(sleeper->wait_for_sleep_until(m_next_check)) << "the watchdog does not wait for its check";
        sleeper->advance_to(m_next_check);
        m_next_check += state().settings().watchdog_period;
        ASSERT_TRUE(eventually(
            [&] { return !state().watchdog_running() || sleeper->wait_for_sleep_until(m_next_check, 0ms); }))
            << "the check does not end";
    }

    bool watchdog_ended() {
        return eventually([&] { return !state().watchdog_running(); });
    }

    SteadyTime m_next_check{};
};

TEST_F(WatchdogTest, early_crashes_are_reported_and_restarted_twice_then_it_gives_up) {
    write_runtime("exit 1");
    launch();
    test_support::StderrCapture err;
    start_with_watchdog();
    for (int start = 1; start <= 3; ++start) {
        ASSERT_TRUE(started(start));
        ASSERT_TRUE(held_child_ended());
        run_check();
    }

    EXPECT_FALSE(state().watchdog_running());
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
    auto settings = test_settings();
    settings.watchdog_period = 3 * settings.early_crash_window;
    launch(settings);
    start_with_watchdog();
    ASSERT_TRUE(held_child_ended());
    run_check();
    EXPECT_EQ(sidecar_errors(), std::vector{error_json("startup_crash", false, 1)});
}

TEST_F(WatchdogTest, sigill_gives_up_at_once_and_a_later_restart_command_starts_again) {
    write_runtime("ulimit -c 0; kill -ILL $$");
    launch();
    test_support::StderrCapture err;
    start_with_watchdog();
    ASSERT_TRUE(held_child_ended());
    run_check();

    ASSERT_TRUE(watchdog_ended());
    EXPECT_EQ(sidecar_errors(), std::vector{error_json("cpu_unsupported", true, std::nullopt)});
    EXPECT_TRUE(err.contains("Sidecar startup failed 1 time(s) (kind: cpu_unsupported), giving up\n")) << err.text();
    EXPECT_FALSE(err.contains("Restarting sidecar..."));
    EXPECT_EQ(starts(), 1);
    EXPECT_EQ(state().startup_crashes(), 1u);

    write_runtime("exec sleep 30");
    ASSERT_TRUE(harness().on_main([&] { EXPECT_TRUE(sidecar::restart_sidecar(app()).has_value()); }));
    EXPECT_TRUE(started(2));
    EXPECT_EQ(state().startup_crashes(), 0u);
    EXPECT_TRUE(state().watchdog_running());
}

TEST_F(WatchdogTest, a_child_killed_from_outside_early_is_a_restartable_crash_without_exit_code) {
    write_runtime("exec sleep 30");
    launch();
    const pid_t pid = start_with_watchdog();
    ASSERT_TRUE(started(1));
    ::kill(pid, SIGKILL);
    ASSERT_TRUE(held_child_ended());
    run_check();
    ASSERT_TRUE(started(2));
    EXPECT_EQ(sidecar_errors(), std::vector{error_json("startup_crash", false, std::nullopt)});
    EXPECT_TRUE(state().watchdog_running());
}

TEST_F(WatchdogTest, a_late_end_resets_the_count_and_restarts_without_an_event) {
    // Starts 1 and 2 crash at once, start 3 runs until the test lets it end, later starts keep running.
    write_runtime("n=$(wc -l < '" + path("starts") + "')\n"
                  "if [ $n -le 2 ]; then exit 1; fi\n"
                  "if [ $n -eq 3 ]; then while [ ! -e '" + path("end") + "' ]; do sleep 0.01; done; exit 0; fi\n"
                  "exec sleep 30");
    launch();
    test_support::StderrCapture err;
    start_with_watchdog();
    for (int start = 1; start <= 2; ++start) {
        ASSERT_TRUE(started(start));
        ASSERT_TRUE(held_child_ended());
        run_check();
    }
    ASSERT_TRUE(started(3));
    EXPECT_EQ(state().startup_crashes(), 2u);
    // A whole period later the third child still runs, so its end is late.
    run_check();
    test_support::write_file(dir.path() / "end", "");
    ASSERT_TRUE(held_child_ended());
    run_check();

    ASSERT_TRUE(started(4)) << err.text();
    EXPECT_EQ(sidecar_errors(),
              (std::vector{error_json("startup_crash", false, 1), error_json("startup_crash", false, 1)}));
    EXPECT_EQ(state().startup_crashes(), 0u);
    EXPECT_TRUE(err.contains("Sidecar exited unexpectedly: exit status: 0 (wait status 0)\n"));
    EXPECT_TRUE(state().watchdog_running());
}

TEST_F(WatchdogTest, what_an_ended_child_left_in_its_group_is_removed) {
    write_runtime(leaves_grandchild_once());
    launch();
    test_support::StderrCapture err;
    const pid_t pid = start_with_watchdog();
    const pid_t grandchild = test_support::read_pid_file(dir.path() / "grandchild");
    ASSERT_TRUE(held_child_ended());
    run_check();
    ASSERT_TRUE(started(2));
    EXPECT_TRUE(err.contains("Killing exited sidecar leftover process group: PGID " + std::to_string(pid) + "\n"));
    EXPECT_FALSE(test_support::is_alive(grandchild));
    EXPECT_FALSE(err.contains("did not exit")) << err.text();
}

TEST_F(WatchdogTest, a_leftover_killed_at_the_clean_up_deadline_has_let_go_of_the_port_before_the_restart) {
    // The first start leaves a grandchild that ignores SIGTERM, holds the port and, with a
    // large heap, takes a while to die once killed; it says so through the pipe once it
    // holds the port, however long its heap takes. Later starts serve the port.
    test_support::ReadyPipe leftover_ready(dir.path() / "ready");
    write_runtime("n=$(wc -l < '" + path("starts") + "')\n"
                  "if [ $n -eq 1 ]; then\n"
                  "  exec 3>'" + leftover_ready.path().string() + "'\n"
                  "  perl -e '$SIG{TERM} = \"IGNORE\"; my $heap = \"x\" x 400_000_000; use Socket; "
                  "socket(my $s, PF_INET, SOCK_STREAM, 0) or die; setsockopt($s, SOL_SOCKET, SO_REUSEADDR, 1); "
                  "bind($s, sockaddr_in($ENV{KELO_WS_PORT}, INADDR_ANY)) or die; listen($s, 8); "
                  "open(my $ready, \">&=\", 3) or die; syswrite($ready, \"held\\n\"); close $ready; sleep 1000' &\n"
                  "  exit 1\n"
                  "fi\n" + kServePort);
    launch();
    test_support::StderrCapture err;
    start_with_watchdog();
    ASSERT_EQ(leftover_ready.line(), "held") << "the leftover never held the port: " << err.text();
    ASSERT_TRUE(held_child_ended());
    ASSERT_TRUE(process::is_port_in_use(state().settings().port));

    // The check's clean-up waits for the leftover; at its deadline the leftover gets SIGKILL.
    ASSERT_TRUE(sleeper->wait_for_sleep_until(m_next_check));
    sleeper->advance_to(m_next_check);
    ASSERT_TRUE(sleeper->wait_for_sleep_of(state().settings().poll_interval));
    sleeper->advance(state().settings().leftover_timeout);

    // Without waiting for the killed group the restart meets the port still taken, and the
    // conflict dialog ends this process with code 1.
    ASSERT_TRUE(started(2)) << err.text();
    // The runtime starts before the watchdog writes that the restart succeeded.
    ASSERT_TRUE(eventually([&] { return err.contains("Sidecar restarted successfully\n"); }))
        << "the watchdog never wrote that the restart succeeded: " << err.text();
    EXPECT_TRUE(err.contains("exited sidecar leftover process group ")) << err.text();
    EXPECT_TRUE(state().child_running());
}

TEST_F(WatchdogTest, a_failed_restart_reports_spawn_failed_and_ends_the_watchdog) {
    write_runtime("/bin/rm \"$0\"; exit 1");
    const std::string saved_path = std::getenv("PATH");
    set_path(dir.path().string());
    launch();
    test_support::StderrCapture err;
    start_with_watchdog();
    ASSERT_TRUE(held_child_ended());
    run_check();

    ASSERT_TRUE(watchdog_ended());
    set_path(saved_path);
    EXPECT_TRUE(err.contains("Failed to restart sidecar: No such file or directory (os error 2)\n")) << err.text();
    EXPECT_EQ(sidecar_errors(),
              (std::vector{error_json("startup_crash", false, 1), error_json("spawn_failed", true, std::nullopt)}));

    write_runtime("exec sleep 30");
    ASSERT_TRUE(harness().on_main([&] { EXPECT_TRUE(sidecar::restart_sidecar(app()).has_value()); }));
    EXPECT_TRUE(state().watchdog_running());
    EXPECT_TRUE(sidecar::get_sidecar_status(app().state<sidecar::SidecarState>()).running);
}

TEST_F(WatchdogTest, during_an_install_the_watchdog_neither_reports_nor_restarts) {
    write_runtime("exec sleep 30");
    launch();
    start_with_watchdog();
    ASSERT_TRUE(started(1));
    ASSERT_TRUE(state().stop_for_update_install().has_value());
    for (int check = 0; check < 3; ++check) run_check();
    EXPECT_EQ(starts(), 1);
    EXPECT_TRUE(sidecar_errors().empty());
    EXPECT_TRUE(state().watchdog_running());
}

TEST_F(WatchdogTest, shutdown_ends_the_watchdog_before_its_period_is_over) {
    write_runtime("exec sleep 30");
    launch();
    start_with_watchdog();
    ASSERT_TRUE(sleeper->wait_for_sleep_until(m_next_check));
    test_support::StderrCapture err;
    const SteadyTime stopped = clock->steady_now();
    state().initiate_shutdown();
    ASSERT_TRUE(watchdog_ended());
    EXPECT_EQ(clock->steady_now(), stopped);
    EXPECT_TRUE(err.contains("Watchdog: shutdown in progress, exiting watchdog thread\n"));
}

TEST_F(WatchdogTest, a_second_start_while_one_runs_does_nothing) {
    write_runtime("exec sleep 30");
    launch();
    const pid_t pid = start_with_watchdog();
    sidecar::start_watchdog(app());
    ASSERT_TRUE(started(1));
    ::kill(pid, SIGKILL);
    ASSERT_TRUE(held_child_ended());
    run_check();
    ASSERT_TRUE(started(2));
    run_check();
    run_check();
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
            held_child_ended();
            // The main thread keeps reaching for the process lock: a restart that showed the
            // dialog while holding it would wait for the main thread forever.
            auto reaching = std::async(std::launch::async, [&] {
                harness().on_main([&] {
                    for (int i = 0; i < 2000; ++i) {
                        (void)state().child_pid();
                        std::this_thread::sleep_for(1ms);
                    }
                });
            });
            sleeper->wait_for_sleep_until(m_next_check);
            sleeper->advance_to(m_next_check);
            harness().wait_for_exit();
        },
        ::testing::ExitedWithCode(1), "Kelowyn: Please quit the running Kelo instance first");
}

}  // namespace
}  // namespace sidecar_test
