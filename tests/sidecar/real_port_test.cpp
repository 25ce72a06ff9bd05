#include <gtest/gtest.h>
#include <signal.h>

#include "process/port.hpp"
#include "sidecar/sidecar_fixture.hpp"
#include "support/command_output.hpp"

namespace sidecar_test {
namespace {

// The real port may be taken on this machine and other tests may run at the same time,
// so the test runs itself again inside a network namespace of its own.
const char* const kInsideNamespace = "KELO_SIDECAR_TEST_IN_NETNS";

// Runs `command` with its standard error joined to its output.
test_support::CommandOutcome run_shell(const std::string& command) {
    return test_support::run_command(command + " 2>&1");
}

class RealPortTest : public SidecarFixture {};

TEST_F(RealPortTest, sidecar_holds_and_releases_port_19720_through_its_whole_life) {
    if (std::getenv(kInsideNamespace) == nullptr) {
        if (run_shell("unshare -n true").status != 0) {
            GTEST_SKIP() << "cannot create a network namespace here (unshare -n needs root)";
        }
        const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
        const test_support::CommandOutcome inner = run_shell("unshare -n sh -c 'ip link set lo up && " + std::string(kInsideNamespace) +
                                        "=1 exec \"$0\" --gtest_filter=RealPortTest.*' '" + self + "'");
        EXPECT_EQ(inner.status, 0) << inner.output;
        EXPECT_NE(inner.output.find("[  PASSED  ] 1 test."), std::string::npos) << inner.output;
        return;
    }

    ASSERT_FALSE(process::is_port_in_use(19720)) << "the namespace should start empty";
    write_runtime(kServePort);
    launch(test_settings(sidecar::kSidecarPort));
    const auto port_taken = [] { return process::is_port_in_use(19720); };
    // A fresh runtime may take a while to bind when the machine is busy with other tests.
    const auto soon = [](const std::function<bool()>& done) { return eventually(done, std::chrono::seconds(20)); };

    const auto first_check = clock->steady_now() + state().settings().watchdog_period;
    sidecar::start_sidecar_and_watchdog(app());
    ASSERT_TRUE(soon(port_taken));
    EXPECT_TRUE(sidecar::get_sidecar_status(app().state<sidecar::SidecarState>()).running);

    ASSERT_TRUE(state().stop_for_update_install().has_value());
    EXPECT_FALSE(port_taken());
    ASSERT_TRUE(state().recover_after_update_install_failure(app()).has_value());
    ASSERT_TRUE(soon(port_taken));

    // The watchdog of the first start still runs; its first check finds the killed child.
    ::kill(*state().child_pid(), SIGKILL);
    ASSERT_TRUE(eventually([&] { return !state().child_running(); }));
    ASSERT_TRUE(sleeper->wait_for_sleep_until(first_check));
    sleeper->advance_to(first_check);
    ASSERT_TRUE(started(3));
    ASSERT_TRUE(soon(port_taken));
    EXPECT_EQ(sidecar_errors(), std::vector{error_json("startup_crash", false, std::nullopt)});

    state().initiate_shutdown();
    EXPECT_TRUE(soon([&] { return !port_taken(); }));
    EXPECT_TRUE(eventually([&] { return !state().watchdog_running(); }));
}

}  // namespace
}  // namespace sidecar_test
