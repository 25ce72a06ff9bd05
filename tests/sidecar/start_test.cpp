/*
 * Starts the sidecar with fake runtimes, shell scripts that can write down the arguments and
 * environment they receive, and compares those records and the captured stderr with the expected
 * values. A test first lays out the runtime or PATH, then launches the application, then starts
 * the sidecar, because the start reads what the earlier steps left behind. The records come from
 * another process, so tests wait for the environment record before they read either file. Later
 * tests cover starts that fail: a missing runtime is returned as an error or reported as an event,
 * while a taken port ends the process.
 */
#include <gtest/gtest.h>

#include "sidecar/sidecar_fixture.hpp"
#include "sidecar/environment.hpp"
#include "updater/jobs.hpp"

namespace sidecar_test {
namespace {

using test_support::read_file;

class StartTest : public SidecarFixture {
protected:
    // Puts a directory with a fake "bun" first in PATH.
    void put_runtime_on_path(const std::string& body) {
        test_support::write_script(dir.path() / "bin" / "bun", body);
        // The old PATH stays behind the new directory because the fake runtime's own commands,
        // such as mv, env and sleep, are still looked up there.
        set_path((dir.path() / "bin").string() + ":" + std::getenv("PATH"));
    }

    // The script writes $0 and its arguments one per line, so a start as "bun run index.js" gives
    // three lines. The environment is renamed into place last, which means that once "env" exists,
    // "args" is complete too. The final exec turns the shell into sleep, so the child stays alive
    // under the same PID.
    std::string recorder() const {
        // Each record appears whole: written aside, then renamed into place.
        return "printf '%s\\n' \"$0\" \"$@\" > '" + path("args.tmp") + "'; mv '" + path("args.tmp") + "' '" +
               path("args") + "'; env > '" + path("env.tmp") + "'; mv '" + path("env.tmp") + "' '" + path("env") +
               "'; exec sleep 30";
    }

    // Registers the update-control service's variables with the start, as the application does.
    void wire_update_control_environment() {
        app().manage(std::make_shared<sidecar::ExtraEnvironment>(
            std::vector<sidecar::EnvironmentProvider>{updater::jobs::update_control_environment}));
    }

    std::string recorded_env() {
        // EXPECT is used because a function that returns a value cannot contain a fatal ASSERT.
        // After a timeout the test goes on and reads whatever is there.
        EXPECT_TRUE(eventually([&] { return std::filesystem::exists(dir.path() / "env"); }));
        return read_file(dir.path() / "env");
    }
};

TEST_F(StartTest, bundled_runtime_runs_the_script_with_the_sidecar_environment) {
    write_runtime(recorder());
    launch();
    wire_update_control_environment();
    test_support::StderrCapture err;
    const pid_t pid = start_and_hold();
    const std::string env = recorded_env();

    const std::string runtime = (resources() / "bun").string();
    const std::string script = (resources() / "sidecar" / "dist" / "index.js").string();
    EXPECT_EQ(read_file(dir.path() / "args"), runtime + "\nrun\n" + script + "\n");
    // The surrounding newlines tie the match to one whole line: a port of 4012 would not be found
    // in a line that ends in 40123.
    EXPECT_NE(env.find("\nKELO_WS_PORT=" + std::to_string(state().settings().port) + "\n"), std::string::npos);
    EXPECT_NE(env.find("\nKELO_UV_PATH=" + (resources() / "uv").string() + "\n"), std::string::npos);
    EXPECT_NE(env.find("\nKELO_RESOURCE_DIR=" + resources().string() + "\n"), std::string::npos);
    // The provider is registered but no UpdateControl is managed, so it must add nothing. The
    // search leaves out the newlines to catch the names anywhere in the output.
    EXPECT_EQ(env.find("KELO_UPDATE_CONTROL_PORT"), std::string::npos);
    EXPECT_EQ(env.find("KELO_UPDATE_CONTROL_TOKEN"), std::string::npos);

    // The log names the base directory, while KELO_RESOURCE_DIR above holds the resources
    // directory. The fallback test shows the same pair as "." and "./resources".
    EXPECT_TRUE(err.contains("Starting Bun sidecar: " + runtime + " run " + script + " (exists: true)\nresource_dir: " +
                             dir.path().string() + "\n"))
        << err.text();
    EXPECT_TRUE(err.contains("Bun sidecar started with PID: " + std::to_string(pid) + "\n"));
}

TEST_F(StartTest, running_update_control_service_is_handed_on_and_its_token_never_logged) {
    write_runtime(recorder());
    launch();
    wire_update_control_environment();
    app().manage(std::make_shared<updater::jobs::UpdateControl>(40123, "tok-5e3c9a"));
    test_support::StderrCapture err;
    start_and_hold();
    const std::string env = recorded_env();
    EXPECT_NE(env.find("\nKELO_UPDATE_CONTROL_PORT=40123\n"), std::string::npos);
    EXPECT_NE(env.find("\nKELO_UPDATE_CONTROL_TOKEN=tok-5e3c9a\n"), std::string::npos);
    EXPECT_FALSE(err.contains("tok-5e3c9a")) << err.text();
    // Not even the variable names may reach stderr, which also catches a log line that prints the
    // environment with its values masked.
    EXPECT_FALSE(err.contains("KELO_")) << err.text();
}

TEST_F(StartTest, without_bundled_tools_bun_and_uv_are_looked_up_by_name) {
    std::filesystem::remove(resources() / "uv");
    std::filesystem::remove_all(resources() / "sidecar");
    put_runtime_on_path(recorder());
    launch();
    test_support::StderrCapture err;
    start_and_hold();
    const std::string env = recorded_env();
    // The log shows the bare name "bun", but $0 holds the full path because the PATH lookup has
    // been resolved by then. The script path is passed on although the file was removed; its
    // absence shows up only as "exists: false".
    EXPECT_EQ(read_file(dir.path() / "args"), (dir.path() / "bin" / "bun").string() + "\nrun\n" +
                                                   (resources() / "sidecar" / "dist" / "index.js").string() + "\n");
    EXPECT_NE(env.find("\nKELO_UV_PATH=uv\n"), std::string::npos);
    EXPECT_TRUE(err.contains("Starting Bun sidecar: bun run " + (resources() / "sidecar/dist/index.js").string() +
                             " (exists: false)\n"))
        << err.text();
}

TEST_F(StartTest, unknown_resource_directory_falls_back_to_the_working_directory) {
    put_runtime_on_path(recorder());
    launch();
    harness().runtime().fail("resource_dir");
    test_support::StderrCapture err;
    start_and_hold();
    const std::string env = recorded_env();
    EXPECT_NE(env.find("\nKELO_RESOURCE_DIR=./resources\n"), std::string::npos);
    EXPECT_NE(env.find("\nKELO_UV_PATH=uv\n"), std::string::npos);
    // The match stops before the exists value, since that depends on the directory the tests are
    // run from.
    EXPECT_TRUE(err.contains("Starting Bun sidecar: bun run ./resources/sidecar/dist/index.js (exists: "));
    EXPECT_TRUE(err.contains("resource_dir: .\n"));
}

TEST_F(StartTest, a_runtime_that_cannot_be_spawned_is_the_start_error) {
    // PATH now holds just the test directory, which has no "bun" directly in it, so the lookup
    // ends in ENOENT, error 2.
    set_path(dir.path().string());
    launch();
    auto child = sidecar::start_sidecar(app());
    ASSERT_FALSE(child.has_value());
    EXPECT_EQ(child.error().kind, base::ErrorKind::NotFound);
    EXPECT_EQ(child.error().message, "No such file or directory (os error 2)");
}

TEST_F(StartTest, set_up_start_holds_the_child_and_starts_the_watchdog) {
    write_runtime("exec sleep 30");
    launch();
    sidecar::start_sidecar_and_watchdog(app());
    EXPECT_TRUE(sidecar::get_sidecar_status(app().state<sidecar::SidecarState>()).running);
    EXPECT_TRUE(state().watchdog_running());
    // The test clock moves only when told to, so the recorded start time can be compared exactly.
    EXPECT_EQ(state().start_time(), clock->steady_now());
}

TEST_F(StartTest, set_up_start_that_fails_reports_spawn_failed_and_still_starts_the_watchdog) {
    set_path(dir.path().string());
    launch();
    test_support::StderrCapture err;
    sidecar::start_sidecar_and_watchdog(app());
    EXPECT_TRUE(err.contains("Failed to start sidecar: No such file or directory (os error 2)\n")) << err.text();
    // There is no exit code to report because no process ever ran.
    EXPECT_EQ(sidecar_errors(), std::vector{error_json("spawn_failed", true, std::nullopt)});
    EXPECT_TRUE(state().watchdog_running());
}

using StartDeathTest = StartTest;

TEST_F(StartDeathTest, a_taken_port_shows_the_conflict_dialog_and_ends_with_code_1) {
    // The threadsafe style runs the test binary again for the child process instead of continuing
    // after a bare fork, which matters once threads exist. The child repeats the test from its
    // beginning, so the runtime is written there as well.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    write_runtime("exec sleep 30");
    EXPECT_EXIT(
        {
            test_support::PortHolder holder;
            launch(test_settings(holder.port()));
            (void)sidecar::start_sidecar(app());
        },
        ::testing::ExitedWithCode(1), "Kelowyn: Please quit the running Kelo instance first");
}

}  // namespace
}  // namespace sidecar_test
