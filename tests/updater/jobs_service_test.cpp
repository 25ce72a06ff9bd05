/*
 * Starts the update-control service inside a headless app and checks what it leaves in the app's
 * state, in the job file and among the emitted events. A job file is written before the start,
 * since that is when it is loaded and repaired. The health timeout runs on a thread of its own, so
 * the fixture replaces its sleep with a gate: the test looks at the job while the thread is held,
 * then opens the gate and polls for the result. One test calls the timeout directly instead, with
 * a sleep that returns at once.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "jobs_fixture.hpp"
#include "updater/jobs/commands.hpp"
#include "support/process_fixtures.hpp"
#include "updater/jobs/serve.hpp"
#include "updater/jobs/service.hpp"

namespace {

using namespace jobs_test;
using namespace std::chrono_literals;
using test_support::read_file;
using test_support::write_file;
using updater::jobs::to_text;
using updater::jobs::UpdateControl;

class ServiceStart : public JobsFixture {
protected:
    // Starts the service of `on`; its health-timeout thread records how long it was asked
    // to wait and then waits until the test opens the gate.
    std::expected<void, std::string> start(const shell::App& on) {
        updater::jobs::ServiceOptions options;
        options.clock = &clock;
        // The period is stored before the wait, so a test can read it while the thread is still
        // held at the gate. Both pointers are captured by value and stay valid for as long as the
        // service keeps the function.
        options.sleep = [gate = health_gate, asked = asked_to_wait](auto period) {
            *asked = period;
            gate->wait();
        };
        return updater::jobs::init_update_control(on, options);
    }

    std::shared_ptr<Gate> health_gate = std::make_shared<Gate>();
    // Written on the service's thread and read on the test's, hence atomic. It starts at zero, so
    // a later 90 s can only have come from the service.
    std::shared_ptr<std::atomic<std::chrono::steady_clock::duration>> asked_to_wait =
        std::make_shared<std::atomic<std::chrono::steady_clock::duration>>(0s);
};

bool is_lower_hex(const std::string& text) {
    // An empty string would pass too, which is why the first token's length is checked separately.
    return text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST_F(ServiceStart, makes_a_new_token_of_64_lowercase_hex_digits_at_every_launch) {
    ASSERT_TRUE(start(app()).has_value());
    // A second app in the same process stands for the next launch. The first service is still
    // running, so the two must listen on different ports.
    shell::headless::Harness next_launch{shell::Builder(), running_context()};
    ASSERT_TRUE(start(next_launch.app()).has_value());
    const auto first = app().state<UpdateControl>();
    const auto second = next_launch.app().state<UpdateControl>();

    EXPECT_EQ(first->token.size(), 64u);
    EXPECT_TRUE(is_lower_hex(first->token)) << first->token;
    EXPECT_TRUE(is_lower_hex(second->token)) << second->token;
    EXPECT_NE(first->token, second->token);
    EXPECT_NE(first->port, second->port);

    const std::string old_token = R"({"token":")" + first->token + R"(","request":{"command":"status"}})" "\n";
    // The request is well formed and its token was valid for the first service, so the refusal
    // comes from the token alone.
    EXPECT_EQ(Client(second->port).exchange(old_token), "{\"error\":\"update_control_unauthorized\"}\n");
}

TEST_F(ServiceStart, without_a_job_file_runs_with_an_empty_slot_and_writes_nothing) {
    ASSERT_TRUE(start(app()).has_value());
    const auto control = app().state<UpdateControl>();
    EXPECT_FALSE(control->job().has_value());
    EXPECT_EQ(control->job_path, job_path());
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "updates"));
    // The thread may not have reached its sleep when start() returns, so the value is polled.
    EXPECT_TRUE(test_support::eventually([&] { return asked_to_wait->load() == 90s; }));
}

TEST_F(ServiceStart, loads_the_repaired_job_and_fails_it_when_no_health_report_comes) {
    write_file(job_path(), to_text(job_in(Phase::Restarting, kRunning)), 0644);
    ASSERT_TRUE(start(app()).has_value());
    const auto control = app().state<UpdateControl>();
    UpdateJob verifying = job_in(Phase::Verifying, kRunning);
    // The repair counts as one change: restarting becomes verifying, the revision rises to 4 and
    // the time is the fixture clock's. The file is rewritten to match, but no event is emitted.
    verifying.revision = 4;
    verifying.updated_at = "2024-06-10T06:13:20.123Z";
    EXPECT_EQ(control->job(), verifying);
    EXPECT_EQ(read_file(job_path()), to_text(verifying));
    EXPECT_TRUE(harness.emits().empty());

    // Opened only now, because the timeout could otherwise fail the job before the checks above
    // had seen it verifying.
    health_gate->open();
    ASSERT_TRUE(test_support::eventually([&] { return control->job()->phase == Phase::Failed; }));
    EXPECT_EQ(control->job()->error, "update_sidecar_health_timeout");
    EXPECT_EQ(control->job()->revision, 5u);
    EXPECT_EQ(read_file(job_path()), to_text(*control->job()));
}

TEST_F(ServiceStart, a_job_settled_by_the_health_report_is_left_alone_by_the_timeout) {
    auto control = manage_control(job_in(Phase::Verifying, kRunning));
    ASSERT_TRUE(updater::jobs::confirm_health(app(), *control, updater::jobs::Request::Healthy{kRunning}).has_value());
    const auto settled = control->job();
    ASSERT_EQ(settled->phase, Phase::Succeeded);

    // Runs on the test's own thread with a sleep that returns at once, so the watch has finished
    // before the job is compared.
    updater::jobs::health_timeout_watch(app(), [](auto) {});
    EXPECT_EQ(control->job(), settled);
    EXPECT_EQ(job_events().size(), 1u) << "only the health report's change";
}

TEST_F(ServiceStart, with_a_job_file_that_is_no_job_fails_and_leaves_the_service_away) {
    write_file(job_path(), " \n", 0600);
    const auto started = start(app());
    ASSERT_FALSE(started.has_value());
    EXPECT_TRUE(started.error().starts_with("update_receipt_invalid: ")) << started.error();
    // The failed start leaves no control in the app's state, and the status query then reports
    // updates as unsupported.
    EXPECT_FALSE(app().try_state<UpdateControl>());
    EXPECT_FALSE(updater::jobs::get_update_job_status(app()).supported);
}

TEST_F(ServiceStart, listens_on_127_0_0_1_only) {
    ASSERT_TRUE(start(app()).has_value());
    const std::uint16_t port = app().state<UpdateControl>()->port;
    EXPECT_TRUE(Client(port).connected());

    base::UniqueFd other(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(0x7F000002);  // 127.0.0.2: loopback, but another address
    address.sin_port = htons(port);
    EXPECT_NE(::connect(other.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
}

}  // namespace
