#pragma once
// A headless application with SidecarState managed on a free port, a temporary resource
// directory whose fake runtime is a shell script, and time that passes only when a test
// moves the clock: every deadline of the sidecar's control and every watchdog check
// waits for the test.

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "base/clock.hpp"
#include "lib/commands.hpp"
#include "sidecar/commands.hpp"
#include "sidecar/start.hpp"
#include "sidecar/state.hpp"
#include "sidecar/watchdog.hpp"
#include "shell/harness.hpp"
#include "support/home.hpp"
#include "support/process_fixtures.hpp"

namespace sidecar_test {

using namespace std::chrono_literals;
using test_support::eventually;

// A fake runtime that holds the port it is given, like the real sidecar does.
inline const char* const kServePort =
    "exec perl -e 'use Socket; socket(my $s, PF_INET, SOCK_STREAM, 0) or die; "
    "setsockopt($s, SOL_SOCKET, SO_REUSEADDR, 1); "
    "bind($s, sockaddr_in($ENV{KELO_WS_PORT}, INADDR_ANY)) or die \"bind: $!\"; listen($s, 128); sleep 1000'";

// The production timings on a port nothing listens on.
inline sidecar::SidecarSettings test_settings(std::uint16_t port = test_support::free_port()) {
    sidecar::SidecarSettings settings;
    settings.port = port;
    return settings;
}

class SidecarFixture : public ::testing::Test {
protected:
    SidecarFixture() {
        test_support::write_script(resources() / "uv", "exit 0");
        test_support::write_file(resources() / "sidecar" / "dist" / "index.js", "// sidecar\n");
    }

    void TearDown() override {
        if (m_harness) {
            // A test may leave a child that ignores SIGTERM: the clock moves until the stop is done.
            with_time_passing([&] { state().initiate_shutdown(); });
            EXPECT_TRUE(eventually([&] { return !state().watchdog_running(); }));
            m_harness.reset();
        }
        // Only now: a spawn on another thread reads the environment.
        if (m_saved_path) ::setenv("PATH", m_saved_path->c_str(), 1);
    }

    // The fake runtime: notes every start in "starts", then runs `body`.
    void write_runtime(const std::string& body) {
        test_support::write_script(resources() / "bun", "echo $$ >> '" + path("starts") + "'\n" + body);
    }

    // Replaces PATH until the test ends.
    void set_path(const std::string& value) {
        if (!m_saved_path) m_saved_path = std::getenv("PATH");
        ::setenv("PATH", value.c_str(), 1);
    }

    // Leaves no runtime to find: neither in the resources (the shell cannot tell where
    // they are) nor in PATH. Needs the application.
    void hide_runtime() {
        harness().runtime().fail("resource_dir");
        set_path(dir.path().string());
    }

    // A fake runtime whose first start leaves a grandchild in its group (its pid in
    // "grandchild") and exits with 1; later starts keep running.
    std::string leaves_grandchild_once() const {
        return "n=$(wc -l < '" + path("starts") + "')\n"
               "if [ $n -eq 1 ]; then sleep 30 & echo $! > '" + path("grandchild") + "'; exit 1; fi\n"
               "exec sleep 30";
    }

    // Builds the application; `settings` default to the production ones on a free port.
    shell::headless::Harness& launch(std::optional<sidecar::SidecarSettings> settings = std::nullopt) {
        shell::Builder builder;
        builder.invoke_handler(lib::invoke_handler);
        builder.manage(std::make_shared<sidecar::SidecarState>(settings ? *settings : test_settings(), clock, sleeper));
        m_harness.emplace(std::move(builder));
        m_harness->runtime().set_resource_dir(dir.path());
        return *m_harness;
    }

    shell::headless::Harness& harness() { return *m_harness; }
    shell::App app() { return m_harness->app(); }
    sidecar::SidecarState& state() { return *app().state<sidecar::SidecarState>(); }

    // Starts a child the way the set-up does and holds it.
    pid_t start_and_hold() {
        auto child = sidecar::start_sidecar(app());
        if (!child) {
            ADD_FAILURE() << child.error().message;
            return -1;
        }
        const pid_t pid = child->pid();
        state().store_child(std::move(*child));
        return pid;
    }

    // Waits until the fake runtime has noted `n` starts.
    bool started(int n) {
        return eventually([&] { return starts() >= n; });
    }

    // Waits until the held child has ended (or none is held).
    bool held_child_ended() {
        return eventually([&] { return !state().child_running(); });
    }

    int starts() const {
        if (!std::filesystem::exists(dir.path() / "starts")) return 0;
        const std::string text = test_support::read_file(dir.path() / "starts");
        return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
    }

    std::vector<base::Json> sidecar_errors() const {
        std::vector<base::Json> result;
        for (const auto& emitted : m_harness->emits()) {
            if (emitted.event == "sidecar:error" && !emitted.target) result.push_back(emitted.payload);
        }
        return result;
    }

    // Runs `op` on another thread and moves the clock on by one poll interval every few
    // milliseconds until it returns: for waits whose deadlines the test lets pass without
    // caring in which order.
    template <class Op>
    std::invoke_result_t<Op> with_time_passing(Op op) {
        auto done = std::async(std::launch::async, op);
        while (done.wait_for(5ms) != std::future_status::ready) sleeper->advance(sidecar::SidecarSettings{}.poll_interval);
        return done.get();
    }

    std::filesystem::path resources() const { return dir.path() / "resources"; }
    std::string path(const char* name) const { return (dir.path() / name).string(); }

    test_support::TempDir dir;
    // No configuration file: the interface language is the system's.
    test_support::ScopedHome home{dir.path()};
    std::shared_ptr<base::ManualClock> clock = std::make_shared<base::ManualClock>();
    std::shared_ptr<base::ManualSleeper> sleeper = std::make_shared<base::ManualSleeper>(clock);

private:
    std::optional<shell::headless::Harness> m_harness;
    std::optional<std::string> m_saved_path;
};

inline base::Json error_json(const char* kind, bool fatal, std::optional<int> exit_code) {
    base::Json json = base::Json::object();
    json["kind"] = kind;
    json["fatal"] = fatal;
    json["exit_code"] = exit_code ? base::Json(*exit_code) : base::Json(nullptr);
    return json;
}

}  // namespace sidecar_test
