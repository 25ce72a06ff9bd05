#pragma once
// The host wired as it starts (every plugin, state, set-up step and handler) on the
// headless shell: a fake sidecar runtime in a temporary resource directory, the sidecar
// on a free port with short timings, HOME in a temporary folder and an in-memory App Nap
// service.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "keepalive/keepalive.hpp"
#include "lib/events.hpp"
#include "i18n/i18n.hpp"
#include "lib/run.hpp"
#include "sidecar/state.hpp"
#include "platform/process_activity.hpp"
#include "shell/harness.hpp"
#include "sidecar/sidecar_fixture.hpp"
#include "support/home.hpp"
#include "support/process_fixtures.hpp"
#include "escape_priority/escape_priority.hpp"

namespace core_test {

using namespace std::chrono_literals;
using shell::headless::HeadlessRuntime;
using test_support::eventually;

class HostFixture : public ::testing::Test {
protected:
    HostFixture() {
        platform::set_process_activities(activities);
        if (const char* path = std::getenv("PATH")) m_saved_path = path;
        // Each start is recorded whole: written aside, then renamed into place.
        test_support::write_script(resources() / "bun",
                                   "env > '" + path("env.tmp") + "'; mv '" + path("env.tmp") + "' '" + path("env") +
                                       "'\nexec sleep 30");
        test_support::write_script(resources() / "uv", "exit 0");
        test_support::write_file(resources() / "sidecar" / "dist" / "index.js", "// sidecar\n");
    }

    ~HostFixture() override {
        if (m_harness) {
            state().initiate_shutdown();
            EXPECT_TRUE(eventually([&] { return !state().watchdog_running(); }));
            m_harness.reset();
        }
        ::setenv("PATH", m_saved_path.c_str(), 1);
        platform::set_process_activities(nullptr);
    }

    // Whether the shell runs the wired set-up when its loop is ready, or the test runs
    // run_setup itself.
    enum class SetUp { Wired, Skipped };

    // Wires the host, then runs `prepare` on the runtime before the event loop (and so
    // the set-up) starts. The interface language is set to `language` first.
    shell::headless::Harness& launch(shell::headless::Harness::Prepare prepare = {}, const std::string& language = "en-US",
                                     shell::RunHandler handler = lib::on_run_event, SetUp set_up = SetUp::Wired) {
        shell::Builder builder;
        lib::wire(builder, lib::Reporting::Off, sidecar_test::test_settings());
        if (set_up == SetUp::Skipped) builder.setup({});
        m_harness.emplace(std::move(builder), context, std::move(handler),
                          [&](HeadlessRuntime& runtime) {
                              (void)i18n::set_native_language(runtime.app(), language);
                              runtime.set_resource_dir(dir.path());
                              if (prepare) prepare(runtime);
                          });
        return *m_harness;
    }

    shell::headless::Harness& harness() { return *m_harness; }
    HeadlessRuntime& runtime() { return m_harness->runtime(); }
    shell::App app() { return m_harness->app(); }
    sidecar::SidecarState& state() { return *app().state<sidecar::SidecarState>(); }

    // The held sidecar child's process id, or nothing.
    std::optional<pid_t> sidecar_pid() { return state().child_pid(); }

    // As the backend last recorded it; also after the event loop has ended.
    shell::WindowSnapshot main_window() { return runtime().window("main").value(); }

    std::filesystem::path resources() const { return dir.path() / "resources"; }
    std::string path(const char* name) const { return (dir.path() / name).string(); }

    test_support::TempDir dir;
    test_support::ScopedHome home{dir.path()};
    // What launch builds the application from; a test may change it before.
    shell::AppContext context = shell::headless::minimal_context();
    std::shared_ptr<platform::HeadlessProcessActivities> activities =
        std::make_shared<platform::HeadlessProcessActivities>();

private:
    std::optional<shell::headless::Harness> m_harness;
    std::string m_saved_path;
};

}  // namespace core_test
