// The two sidecar commands as a page calls them, through the program's command table.

#include <gtest/gtest.h>
#include <signal.h>

#include "sidecar/sidecar_fixture.hpp"
#include "support/case_name.hpp"

namespace sidecar_test {
namespace {

class SidecarCommandsTest : public SidecarFixture {
protected:
    shell::Reply call(const std::string& command) { return harness().invoke("main", command); }

    // Compact JSON lets the tests compare the whole reply as one string, or only its start when
    // the other flags don't matter.
    std::string status() { return base::to_json_compact(call("get_sidecar_status").value()); }

    // Gives -1 when no child is held, so a comparison with a real pid fails instead of reading an
    // empty optional.
    pid_t held_pid() { return state().child_pid().value_or(-1); }
};

TEST_F(SidecarCommandsTest, status_reports_a_running_child_and_the_two_flags) {
    write_runtime("exec sleep 30");
    launch();
    EXPECT_EQ(status(), R"({"running":false,"updateInstallInProgress":false,"watchdogRunning":false})");
    sidecar::start_sidecar_and_watchdog(app());
    EXPECT_EQ(status(), R"({"running":true,"updateInstallInProgress":false,"watchdogRunning":true})");
    // The install stop ends the child but leaves the watchdog running, so only the first two flags
    // change.
    ASSERT_TRUE(state().stop_for_update_install().has_value());
    EXPECT_EQ(status(), R"({"running":false,"updateInstallInProgress":true,"watchdogRunning":true})");
}

TEST_F(SidecarCommandsTest, status_shows_a_crash_before_the_watchdog_sees_it_and_the_watchdog_still_sees_it) {
    write_runtime("exit 1");
    launch();
    test_support::StderrCapture err;
    // Taken before the start: the manual clock stands still, so this is exactly the time of the
    // watchdog's first check.
    const auto check = clock->steady_now() + state().settings().watchdog_period;
    sidecar::start_sidecar_and_watchdog(app());
    ASSERT_TRUE(eventually([&] { return status().starts_with(R"({"running":false)"); }));
    // The clock has not moved yet, so the status call found the ended child without the watchdog.
    // That must not use up the exit the watchdog reports later.
    EXPECT_FALSE(err.contains("Sidecar exited unexpectedly"));
    ASSERT_TRUE(sleeper->wait_for_sleep_until(check));
    sleeper->advance_to(check);
    // A wait status holds the exit code in its second byte, so exit code 1 gives 1 * 256 = 256.
    EXPECT_TRUE(eventually([&] { return err.contains("Sidecar exited unexpectedly: exit status: 1 (wait status 256)\n"); }));
}

TEST_F(SidecarCommandsTest, restart_while_the_sidecar_runs_replies_null_and_changes_nothing) {
    write_runtime("exec sleep 30");
    launch();
    // Starts the child without a watchdog, so the last check can show that the command did not
    // start one either.
    const pid_t pid = start_and_hold();
    // The script notes its start a little after the spawn; without this wait the count below could
    // still be 0.
    ASSERT_TRUE(started(1));
    EXPECT_EQ(call("restart_sidecar").value(), shell::Json(nullptr));
    EXPECT_EQ(held_pid(), pid);
    EXPECT_TRUE(test_support::is_alive(pid));
    EXPECT_EQ(starts(), 1);
    EXPECT_FALSE(state().watchdog_running());
}

TEST_F(SidecarCommandsTest, restart_after_the_child_ended_cleans_its_group_starts_anew_and_resets_the_count) {
    write_runtime(leaves_grandchild_once());
    launch();
    const pid_t pid = start_and_hold();
    const pid_t grandchild = test_support::read_pid_file(dir.path() / "grandchild");
    ASSERT_TRUE(eventually([&] { return status().starts_with(R"({"running":false)"); }));
    // Two counted crashes make the zero at the end proof of a reset.
    state().count_startup_crash();
    state().count_startup_crash();

    test_support::StderrCapture err;
    EXPECT_EQ(call("restart_sidecar").value(), shell::Json(nullptr));
    // The ended child's pid is also the id of its process group, which the grandchild still
    // belongs to.
    EXPECT_TRUE(err.contains("Killing exited sidecar leftover process group: PGID " + std::to_string(pid) + "\n"));
    EXPECT_FALSE(test_support::is_alive(grandchild));
    EXPECT_NE(held_pid(), pid);
    EXPECT_TRUE(started(2));
    EXPECT_TRUE(state().watchdog_running());
    EXPECT_EQ(state().startup_crashes(), 0u);
}

TEST_F(SidecarCommandsTest, restart_with_a_runtime_that_cannot_start_rejects_with_the_spawn_error) {
    launch();
    // Comes after launch because it changes the running application's resource lookup.
    hide_runtime();
    const auto reply = call("restart_sidecar");
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error(), "No such file or directory (os error 2)");
    EXPECT_FALSE(state().watchdog_running());
}

struct Refusal {
    const char* name;
    // What happened before the command: an install stop, a shut-down, or both in turn.
    std::vector<const char*> before;
    const char* error;
};

// GoogleTest finds this by argument-dependent lookup and prints the name for a failing parameter.
void PrintTo(const Refusal& refusal, std::ostream* out) { *out << refusal.name; }

class RestartRefusal : public SidecarCommandsTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(RestartRefusal, restart_is_refused_while_the_sidecar_is_being_shut_down_or_updated) {
    write_runtime("exec sleep 30");
    launch();
    // The copy into std::string makes the comparisons below compare text, not pointers.
    for (const std::string step : GetParam().before) {
        if (step == "shutdown") state().initiate_shutdown();
        if (step == "install") (void)state().stop_for_update_install();
    }
    const auto reply = call("restart_sidecar");
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error(), GetParam().error);
    EXPECT_EQ(starts(), 0);
}

// The third case has both states set at once and shows that the shutdown error wins over the
// install error.
INSTANTIATE_TEST_SUITE_P(
    States, RestartRefusal,
    ::testing::Values(Refusal{"shutting_down", {"shutdown"}, "application shutdown is in progress"},
                      Refusal{"installing", {"install"}, "sidecar update installation is in progress"},
                      Refusal{"shutting_down_while_installing", {"shutdown", "install"},
                              "application shutdown is in progress"}),
    test_support::case_name);

}  // namespace
}  // namespace sidecar_test
