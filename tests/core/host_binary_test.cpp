// The built host as a whole with a fake sidecar runtime, HOME in a temporary folder, in a
// network namespace of its own.

#include <signal.h>

#include <chrono>
#include <string>

#include "core/host_binary_fixture.hpp"

namespace {

using namespace core_test;

// Holds port 19720 inside the namespace and writes its pid to "holder" once it listens.
const char* const kHoldPort =
    "perl -e 'use Socket; socket(my $s, PF_INET, SOCK_STREAM, 0) or die; "
    "setsockopt($s, SOL_SOCKET, SO_REUSEADDR, 1); bind($s, sockaddr_in(19720, INADDR_ANY)) or die; "
    "listen($s, 8) or die; open(my $f, \">\", \"holder.tmp\") or die; print $f $$; close $f; "
    "rename(\"holder.tmp\", \"holder\"); sleep 60' & "
    "i=0; while [ ! -e holder ] && [ $i -lt 500 ]; do sleep 0.01; i=$((i+1)); done; ";

// A fake sidecar runtime that records its arguments, environment and process ids.
class HostBinary : public HostBinaryProcess {
protected:
    // Replaces the sleeping process of a plain fake with one that leaves four records in the
    // test's folder. They are written in the order args, env, grandchild, runtime, so a test that
    // waits for one may read the earlier ones at once.
    void SetUp() override {
        HostBinaryProcess::SetUp();
        // A skip or failed assertion in the base set-up returns only from that function, so it has
        // to be asked for here before anything is written.
        if (IsSkipped() || HasFatalFailure()) return;
        // Each record appears whole: written aside, then renamed into place.
        fake_sidecar(
            "printf '%s\\n' \"$@\" > args.tmp; mv args.tmp args\n"
            "env > env.tmp; mv env.tmp env\n"
            "sleep 300 & echo $! > grandchild.tmp; mv grandchild.tmp grandchild\n"
            "echo $$ > runtime.tmp; mv runtime.tmp runtime\n"
            "exec sleep 300");
    }
};

TEST_F(HostBinary, sidecar_starts_on_port_19720_with_the_resource_paths) {
    start();
    ASSERT_TRUE(eventually([&] { return fs::exists(dir / "env"); })) << log();
    // The leading newline lets the first variable match too, since each search is anchored to a
    // whole line.
    const std::string env = "\n" + read_file(dir / "env");
    EXPECT_NE(env.find("\nKELO_WS_PORT=19720\n"), std::string::npos) << env;
    EXPECT_NE(env.find("\nKELO_RESOURCE_DIR=" + resources().string() + "\n"), std::string::npos) << env;
    EXPECT_NE(env.find("\nKELO_UV_PATH=" + (resources() / "uv").string() + "\n"), std::string::npos) << env;
    EXPECT_EQ(read_file(dir / "args"), "run\n" + (resources() / "sidecar" / "dist" / "index.js").string() + "\n");
    EXPECT_TRUE(eventually([&] { return logged("Detected notch geometry: NotchGeometry {"); })) << log();
    EXPECT_FALSE(wait_for_exit(0ms).has_value()) << log();
}

TEST_F(HostBinary, start_removes_temporary_files_of_writers_that_are_gone_and_keeps_the_rest) {
    const auto gone = test_support::ended_process_id();
    ASSERT_TRUE(gone.has_value());
    const fs::path data = home() / ".kelo";
    const fs::path abandoned = data / (".desktop-master-secret." + std::to_string(*gone) + ".1718000000123456789.0.tmp");
    // The test's own pid stands for a writer still alive. The host sees it because unshare -n
    // separates only the network, not the process ids.
    const fs::path in_progress = data / (".desktop-paired-sidecars.json." + std::to_string(::getpid()) + ".17.2.tmp");
    const fs::path other = data / ".desktop.json.tmp";
    for (const auto& file : {abandoned, in_progress, other}) test_support::write_file(file, "piece", 0600);

    start();
    // The files are checked right after this wait, so the removal has to come before the sidecar
    // records its environment.
    ASSERT_TRUE(eventually([&] { return fs::exists(dir / "env"); })) << log();
    EXPECT_FALSE(fs::exists(abandoned));
    EXPECT_TRUE(fs::exists(in_progress));
    EXPECT_TRUE(fs::exists(other));
}

TEST_F(HostBinary, sigterm_stops_the_sidecar_group_and_exits_with_code_0) {
    start();
    ASSERT_TRUE(eventually([&] { return fs::exists(dir / "runtime") && fs::exists(dir / "grandchild"); }))
        << log();
    const pid_t runtime = test_support::read_pid_file(dir / "runtime");
    const pid_t grandchild = test_support::read_pid_file(dir / "grandchild");
    // Both must be alive first, or their absence after the stop would prove nothing.
    ASSERT_TRUE(test_support::is_alive(runtime));
    ASSERT_TRUE(test_support::is_alive(grandchild));

    ASSERT_EQ(::kill(m_pid, SIGTERM), 0);
    // A host killed by the signal gives no exit code and fails here; only a regular exit with 0
    // passes.
    EXPECT_EQ(wait_for_exit(), 0) << log();
    EXPECT_TRUE(eventually([&] { return !test_support::is_alive(runtime) && !test_support::is_alive(grandchild); }));
    EXPECT_TRUE(logged("[keepalive] macOS App Nap suppression released\n")) << log();
}

TEST_F(HostBinary, sigterm_saves_the_main_window_placement_and_the_next_start_restores_it) {
    const fs::path file = home() / ".kelo" / "window-state.json";
    start();
    ASSERT_TRUE(eventually([&] { return fs::exists(dir / "runtime"); })) << log();
    ASSERT_EQ(::kill(m_pid, SIGTERM), 0);
    ASSERT_EQ(wait_for_exit(), 0) << log();
    // The main window of 960 x 700 points, centred on the headless monitor.
    const std::string centred = read_file(file);
    // Centred means equal margins: 240 + 960 + 240 = 1440 across and 100 + 700 + 100 = 900 down.
    EXPECT_NE(centred.find(R"("main":{"bounds":{"x":240.0,"y":100.0,"width":960.0,"height":700.0,)"),
              std::string::npos)
        << centred;

    // Moved and resized by hand; the next start puts the window there, and its final
    // capture at the next stop finds it there.
    const std::string before = R"("x":240.0,"y":100.0,"width":960.0)";
    std::string moved = centred;
    ASSERT_NE(moved.find(before), std::string::npos);
    moved.replace(moved.find(before), before.size(), R"("x":120.0,"y":60.0,"width":1100.0)");
    test_support::write_file(file, moved, 0600);
    m_pid = -1;
    // wait_for_exit returns a stored status at once, so a kept one would pass off the first run's
    // exit as the second's.
    m_status.reset();
    test_support::kill_processes_with_environment(test_entry());
    // The first run's record would end the next wait immediately, and SIGTERM could arrive before
    // the second host is set up.
    fs::remove(dir / "runtime");
    start();
    ASSERT_TRUE(eventually([&] { return fs::exists(dir / "runtime"); })) << log();
    ASSERT_EQ(::kill(m_pid, SIGTERM), 0);
    ASSERT_EQ(wait_for_exit(), 0) << log();
    // The whole text is compared, so fields the edit left alone, such as the height of 700, must
    // also survive the restart.
    EXPECT_EQ(read_file(file), moved);
}

struct ConflictCase {
    std::string name;
    std::string config;  // ~/.kelo/config.json, or empty for none
    std::string line;
};

// Builds on the recording sidecar so that a missing record can show the runtime was not run.
class PortTaken : public HostBinary, public ::testing::WithParamInterface<ConflictCase> {};

TEST_P(PortTaken, conflict_dialog_in_the_interface_language_ends_with_code_1_before_any_sidecar) {
    if (!GetParam().config.empty()) test_support::write_file(home() / ".kelo" / "config.json", GetParam().config);
    // The shell waits for the holder file for up to 500 rounds of 0.01 s, about 5 s, before it
    // becomes the host. It goes on even if the file never comes, hence the check for it below.
    start(kHoldPort);
    EXPECT_EQ(wait_for_exit(), 1) << log();
    EXPECT_TRUE(fs::exists(dir / "holder")) << "the port holder never listened: " << log();
    EXPECT_TRUE(logged(GetParam().line + "\n")) << log();
    EXPECT_FALSE(logged("Starting Bun sidecar")) << log();
    // args is the first record the runtime writes, so even a briefly started sidecar would be
    // likely to leave it.
    EXPECT_FALSE(fs::exists(dir / "args"));
}

// The name of each case becomes the test's suffix, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Languages, PortTaken,
    ::testing::Values(ConflictCase{"english", R"({"language":"en-GB"})",
                                   "Kelowyn: Please quit the running Kelo instance first"},
                      ConflictCase{"chinese", R"({"language":"zh-CN"})", "Kelowyn: 请先退出正在运行的 Kelo"}),
    [](const auto& language) { return language.param.name; });

}  // namespace
