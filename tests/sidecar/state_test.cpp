/*
 * Checks the operations of the sidecar state that stop, replace or refuse to start a child:
 * shutdown, the stop before an update install, the recovery after a failed install, and the
 * conditional restart. Real shell and perl processes stand in for the runtime, so process groups,
 * signals and the port behave as in use, while timeouts run on a test clock that the tests move.
 * Shutdown and install are flags that later calls depend on, so the order of calls within a test
 * is part of what it checks. Many tests first wait until the port is really taken, as a later
 * check that it is free would otherwise prove nothing.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include "process/port.hpp"
#include "sidecar/sidecar_fixture.hpp"
#include "support/case_name.hpp"

namespace sidecar_test {
namespace {

using test_support::is_alive;

// Code outside the state reaches its fields only through its operations, which take the
// locks in their order and test the flags under the process lock.
template <class State>
concept fields_reachable_from_outside =
    requires(State& state) { state.process_mutex; } || requires(State& state) { state.process.reset(); } ||
    requires(State& state) { state.startup_crashes = 0u; } || requires(State& state) { state.shutting_down = true; };

// An inaccessible member makes its requires expression false instead of an error, because the
// state is a template parameter there. The four parts are joined with "or", so a single reachable
// field stops the build. A name that does not exist also counts as unreachable, so a renamed field
// must be renamed in the concept too.
static_assert(!fields_reachable_from_outside<sidecar::SidecarState>);

class SidecarStateTest : public SidecarFixture {
protected:
    bool holds_child() { return state().child_pid().has_value(); }

    // A fake runtime that ends on SIGTERM but leaves a grandchild that ignores it and
    // holds the sidecar port (its pid in "grandchild").
    std::string leaves_a_stubborn_port_holder() const {
        // Perl ignores SIGTERM before it opens the socket and creates "held" only after listen.
        // The shell loops until that file exists and then waits, so it stays up as the parent but
        // still ends on SIGTERM, which leaves the perl process behind with the port.
        return "perl -e '$SIG{TERM} = \"IGNORE\"; use Socket; socket(my $s, PF_INET, SOCK_STREAM, 0) or die; "
               "setsockopt($s, SOL_SOCKET, SO_REUSEADDR, 1); "
               "bind($s, sockaddr_in($ENV{KELO_WS_PORT}, INADDR_ANY)) or die; listen($s, 8); "
               "open(my $f, \">\", \"" + path("held") + "\"); close $f; sleep 1000' &\n"
               "echo $! > '" + path("grandchild") + "'\n"
               "while [ ! -e '" + path("held") + "' ]; do sleep 0.01; done\n"
               "wait";
    }
};

TEST_F(SidecarStateTest, shutdown_stops_the_child_and_its_group_and_a_second_call_does_nothing) {
    // A shell without job control keeps background jobs in its own process group, so a signal to
    // the group reaches this sleep as well.
    write_runtime("sleep 30 & echo $! > '" + path("grandchild") + "'; wait");
    launch();
    const pid_t pid = start_and_hold();
    const pid_t grandchild = test_support::read_pid_file(dir.path() / "grandchild");

    test_support::StderrCapture err;
    state().initiate_shutdown();
    EXPECT_FALSE(holds_child());
    EXPECT_TRUE(state().shutting_down());
    EXPECT_FALSE(is_alive(pid));
    EXPECT_FALSE(is_alive(grandchild));
    // Both processes end on SIGTERM, so the step up to SIGKILL must not appear in the log.
    EXPECT_FALSE(err.contains("did not exit"));

    const std::string before = err.text();
    // Unchanged stderr shows that the second call does not go through the stop again.
    state().initiate_shutdown();
    EXPECT_EQ(err.text(), before);
}

TEST_F(SidecarStateTest, shutdown_kills_a_child_that_ignores_sigterm_once_the_stop_timeout_has_passed) {
    // An ignored signal is inherited, so the sleep commands in the loop ignore SIGTERM too and
    // nothing short of SIGKILL ends the group.
    write_runtime("trap '' TERM; while :; do sleep 0.05; done");
    launch();
    const pid_t pid = start_and_hold();
    ASSERT_TRUE(started(1));
    test_support::StderrCapture err;
    // Shutdown blocks until the test clock moves, so it runs on another thread while this one
    // moves the clock.
    auto stopping = std::async(std::launch::async, [&] { state().initiate_shutdown(); });
    // Once shutdown sleeps between polls, its deadline is already set. Moving the clock earlier
    // would push that deadline back by the same amount.
    ASSERT_TRUE(sleeper->wait_for_sleep_of(state().settings().poll_interval));
    // With the 5s timeout this stops one nanosecond short of the deadline, where the child must
    // still live. The last nanosecond then reaches exactly 5s, so the deadline itself already
    // counts as passed.
    sleeper->advance(state().settings().stop_timeout - 1ns);
    ASSERT_TRUE(sleeper->wait_for_sleep_of(state().settings().poll_interval));
    EXPECT_TRUE(is_alive(pid));
    EXPECT_FALSE(err.contains("did not exit"));

    sleeper->advance(1ns);
    stopping.get();
    EXPECT_TRUE(err.contains("Sidecar did not exit within 5s, sending SIGKILL\n")) << err.text();
    EXPECT_FALSE(is_alive(pid));
}

TEST_F(SidecarStateTest, shutdown_leaves_no_grandchild_that_ignores_sigterm_holding_the_port) {
    write_runtime(leaves_a_stubborn_port_holder());
    launch();
    start_and_hold();
    const pid_t grandchild = test_support::read_pid_file(dir.path() / "grandchild");
    ASSERT_TRUE(eventually([&] { return process::is_port_in_use(state().settings().port); }));

    // The child ends on SIGTERM, so waiting for it alone would look like success while the
    // grandchild still holds the port.
    state().initiate_shutdown();
    EXPECT_FALSE(is_alive(grandchild));
    EXPECT_FALSE(process::is_port_in_use(state().settings().port));
}

TEST_F(SidecarStateTest, shutdown_clears_an_install_in_progress) {
    write_runtime("exec sleep 30");
    launch();
    // No child has been started; the stop succeeds all the same and sets the flag.
    ASSERT_TRUE(state().stop_for_update_install().has_value());
    ASSERT_TRUE(state().update_install_in_progress());
    state().initiate_shutdown();
    EXPECT_FALSE(state().update_install_in_progress());
}

TEST_F(SidecarStateTest, install_stop_frees_the_port_the_child_held) {
    write_runtime(kServePort);
    launch();
    const pid_t pid = start_and_hold();
    const std::uint16_t port = state().settings().port;
    ASSERT_TRUE(eventually([&] { return process::is_port_in_use(port); }));

    ASSERT_TRUE(state().stop_for_update_install().has_value());
    EXPECT_TRUE(state().update_install_in_progress());
    EXPECT_FALSE(holds_child());
    EXPECT_FALSE(is_alive(pid));
    EXPECT_FALSE(process::is_port_in_use(port));
}

TEST_F(SidecarStateTest, install_stop_frees_the_port_a_grandchild_that_ignores_sigterm_held) {
    write_runtime(leaves_a_stubborn_port_holder());
    launch();
    start_and_hold();
    ASSERT_TRUE(eventually([&] { return process::is_port_in_use(state().settings().port); }));

    // The grandchild outlasts SIGTERM, so the stop has to wait on the test clock, which must move
    // during the call.
    const auto stopped = with_time_passing([&] { return state().stop_for_update_install(); });
    // The streamed text is evaluated only when the expectation fails, so error() is not read from
    // a result that holds a value.
    EXPECT_TRUE(stopped.has_value()) << stopped.error();
    EXPECT_FALSE(process::is_port_in_use(state().settings().port));
}

TEST_F(SidecarStateTest, install_stop_during_shutdown_fails_and_keeps_the_flag) {
    write_runtime("exec sleep 30");
    launch();
    state().initiate_shutdown();
    const auto stopped = state().stop_for_update_install();
    ASSERT_FALSE(stopped.has_value());
    EXPECT_EQ(stopped.error(), "application shutdown is in progress");
    // Shutdown clears this flag, so finding it set shows that the refused call set it again and
    // did not take it back.
    EXPECT_TRUE(state().update_install_in_progress());
}

TEST_F(SidecarStateTest, install_stop_fails_when_another_program_keeps_the_port) {
    write_runtime("exec sleep 30");
    launch();
    start_and_hold();
    // The child is a plain sleep that never binds the port, so the holder can take it. Stopping
    // the child then cannot free it.
    test_support::PortHolder other(state().settings().port);
    const auto stop = clock->steady_now();
    const auto stopped = with_time_passing([&] { return state().stop_for_update_install(); });
    // The stop must keep trying for the full release deadline, measured on the test clock, before
    // it reports the port as unavailable.
    EXPECT_GE(clock->steady_now() - stop, state().settings().port_release_deadline);
    ASSERT_FALSE(stopped.has_value());
    EXPECT_EQ(stopped.error(), "sidecar port " + std::to_string(other.port()) +
                                   " is unavailable after shutdown: Address already in use (os error 98)");
    // The failure does not bring the child back; starting one again is left to the recovery.
    EXPECT_FALSE(holds_child());
}

TEST_F(SidecarStateTest, recovery_starts_a_new_child_clears_the_flag_and_starts_the_watchdog) {
    write_runtime(kServePort);
    launch();
    start_and_hold();
    // Two counted crashes make the zero at the end evidence that recovery resets the count.
    state().count_startup_crash();
    state().count_startup_crash();
    ASSERT_TRUE(eventually([&] { return process::is_port_in_use(state().settings().port); }));
    ASSERT_TRUE(state().stop_for_update_install().has_value());
    ASSERT_TRUE(state().recover_after_update_install_failure(app()).has_value());
    EXPECT_TRUE(started(2));
    EXPECT_TRUE(holds_child());
    EXPECT_FALSE(state().update_install_in_progress());
    EXPECT_TRUE(state().watchdog_running());
    EXPECT_EQ(state().startup_crashes(), 0u);
}

TEST_F(SidecarStateTest, recovery_kills_a_stubborn_child_at_once) {
    write_runtime("trap '' TERM; while :; do sleep 0.05; done");
    launch();
    const pid_t pid = start_and_hold();
    ASSERT_TRUE(started(1));
    test_support::StderrCapture err;
    // No install stop came first, so the child is still held and recovery has to end it itself. It
    // grants no time after SIGTERM, hence the "0ns" in the message.
    ASSERT_TRUE(state().recover_after_update_install_failure(app()).has_value());
    EXPECT_TRUE(err.contains("Sidecar did not exit within 0ns, sending SIGKILL\n")) << err.text();
    EXPECT_FALSE(is_alive(pid));
    EXPECT_TRUE(started(2));
}

TEST_F(SidecarStateTest, recovery_with_a_runtime_that_cannot_start_still_clears_the_flag_and_starts_the_watchdog) {
    launch();
    hide_runtime();
    ASSERT_TRUE(state().stop_for_update_install().has_value());
    const auto recovered = state().recover_after_update_install_failure(app());
    ASSERT_FALSE(recovered.has_value());
    EXPECT_EQ(recovered.error(), "No such file or directory (os error 2)");
    // The flag is cleared and the watchdog started even though the new child failed, so a failed
    // recovery does not leave the state stuck in an install.
    EXPECT_FALSE(state().update_install_in_progress());
    EXPECT_TRUE(state().watchdog_running());
}

TEST_F(SidecarStateTest, recovery_during_shutdown_fails) {
    launch();
    state().initiate_shutdown();
    const auto recovered = state().recover_after_update_install_failure(app());
    ASSERT_FALSE(recovered.has_value());
    EXPECT_EQ(recovered.error(), "application shutdown is in progress");
}

// The conditions under which a restart must be refused. A new value needs a case in the test's
// switch and a row in the instantiation, as neither follows from the enum.
enum class Gate { ShuttingDown, Installing, ChildHeld };

struct RestartGate {
    const char* name;
    Gate gate;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in failures instead of
// the raw bytes.
void PrintTo(const RestartGate& gate, std::ostream* out) { *out << gate.name; }

class RestartIfAllowed : public SidecarStateTest, public ::testing::WithParamInterface<RestartGate> {};

TEST_P(RestartIfAllowed, restart_if_allowed_does_nothing_when_it_must_not_start) {
    write_runtime("exec sleep 30");
    launch();
    switch (GetParam().gate) {
    case Gate::ShuttingDown:
        state().initiate_shutdown();
        break;
    case Gate::Installing:
        ASSERT_TRUE(state().stop_for_update_install().has_value());
        break;
    case Gate::ChildHeld:
        start_and_hold();
        break;
    }
    const int before = starts();
    // This is empty for the first two gates and a PID for the third, so one comparison covers both
    // "still none" and "still the same child".
    const auto held = state().child_pid();
    EXPECT_EQ(state().restart_if_allowed(app()), false);
    EXPECT_EQ(starts(), before);
    EXPECT_EQ(state().child_pid(), held);
}

INSTANTIATE_TEST_SUITE_P(Gates, RestartIfAllowed,
                         ::testing::Values(RestartGate{"shutting_down", Gate::ShuttingDown},
                                           RestartGate{"installing", Gate::Installing},
                                           RestartGate{"child_held", Gate::ChildHeld}),
                         test_support::case_name);

TEST_F(SidecarStateTest, restart_if_allowed_starts_and_records_the_start_but_keeps_the_crash_count) {
    write_runtime("exec sleep 30");
    launch();
    state().count_startup_crash();
    state().count_startup_crash();
    // Moving the clock first separates the new start time from the time of the launch.
    clock->advance(42s);
    EXPECT_EQ(state().restart_if_allowed(app()), true);
    EXPECT_TRUE(holds_child());
    EXPECT_EQ(state().start_time(), clock->steady_now());
    // Unlike recovery, which sets the count to zero, this restart keeps it at 2.
    EXPECT_EQ(state().startup_crashes(), 2u);
}

TEST_F(SidecarStateTest, storing_a_child_drops_the_previous_one_without_signalling_it) {
    // The trap leaves a file behind, so a SIGTERM would be noticed even though the loop survives
    // it.
    write_runtime("trap 'touch " + path("term") + "' TERM; while :; do sleep 0.05; done");
    launch();
    // The PID is kept because the state forgets this child once the second is stored. The test
    // must end it itself, and the negative PID in the final kill addresses its whole group.
    const pid_t first = start_and_hold();
    ASSERT_TRUE(started(1));
    start_and_hold();
    ASSERT_TRUE(started(2));
    // A shell runs its trap only after the current command ends, here up to 50ms later, so 100ms
    // of real time gives a stray signal the chance to show.
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(is_alive(first));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "term"));
    ::kill(-first, SIGKILL);
}

}  // namespace
}  // namespace sidecar_test
