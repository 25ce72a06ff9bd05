// The checks before the shell exists: the disk-image test and the login shell's PATH.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <string>

#include "base/clock.hpp"

#include "lib/run.hpp"
#include "support/case_name.hpp"
#include "support/process_fixtures.hpp"

namespace {

using namespace std::chrono_literals;

struct DiskImageCase {
    std::string name;
    std::string path;
    bool from_disk_image;
};

class DiskImagePath : public ::testing::TestWithParam<DiskImageCase> {};

TEST_P(DiskImagePath, only_paths_under_volumes_count_as_a_disk_image) {
    // The match is case-sensitive, starts at the first character and includes the slash after
    // "Volumes". So "/Volumes/" alone counts, while "/Volumes", "/VolumesX/" and
    // "/Users/me/Volumes/x" do not.
    EXPECT_EQ(lib::is_disk_image_path(GetParam().path), GetParam().from_disk_image);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, DiskImagePath,
    ::testing::Values(DiskImageCase{"mounted_image", "/Volumes/Kelowyn/Kelowyn.app/Contents/MacOS/kelowyn", true},
                      DiskImageCase{"shortest", "/Volumes/x", true},
                      DiskImageCase{"just_the_prefix", "/Volumes/", true},
                      DiskImageCase{"lower_case", "/volumes/x", false},
                      DiskImageCase{"no_slash_after", "/Volumes", false},
                      DiskImageCase{"other_character_after", "/VolumesX/", false},
                      DiskImageCase{"applications", "/Applications/Kelowyn.app/Contents/MacOS/kelowyn", false},
                      DiskImageCase{"nested", "/Users/me/Volumes/x", false}, DiskImageCase{"empty", "", false}),
    test_support::case_name);

// Keeps PATH and SHELL as they were around each test.
class LoginShellPath : public ::testing::Test {
protected:
    // PATH has to be set when the tests run, since it is copied without a check. SHELL may be
    // missing, which the optional records.
    LoginShellPath() {
        m_path = std::getenv("PATH");
        if (const char* shell = std::getenv("SHELL")) m_shell = shell;
        ::unsetenv("KELO_TEST_FROM_SHELL");
    }
    ~LoginShellPath() override {
        ::setenv("PATH", m_path.c_str(), 1);
        // A SHELL that was missing at the start is removed again, not left behind as an empty
        // string.
        if (m_shell) ::setenv("SHELL", m_shell->c_str(), 1);
        else ::unsetenv("SHELL");
    }

    // A fake login shell: called as "<shell> -l -c <script>".
    void use_shell(const std::string& body) {
        test_support::write_script(dir / "shell", body);
        ::setenv("SHELL", (dir / "shell").c_str(), 1);
    }

    std::string path() const { return std::getenv("PATH"); }

    test_support::TempDir dir;
    std::string m_path;
    std::optional<std::string> m_shell;
};

TEST_F(LoginShellPath, path_of_the_login_shell_replaces_the_process_path_and_nothing_else_is_taken) {
    // The fake shell exits with 9 unless it gets -l and -c. It prints a greeting before it
    // evaluates the script it was given, so the import has to find PATH in output that holds other
    // text too.
    use_shell("[ \"$1\" = -l ] && [ \"$2\" = -c ] || exit 9\n"
              "PATH=/opt/kelo-test/bin:/usr/bin:/bin; export PATH\n"
              "KELO_TEST_FROM_SHELL=1; export KELO_TEST_FROM_SHELL\n"
              "echo 'welcome to the login shell'\n"
              "eval \"$3\"");
    lib::import_login_shell_path();
    EXPECT_EQ(path(), "/opt/kelo-test/bin:/usr/bin:/bin");
    // The shell exported this variable as well, so its absence shows that PATH alone is taken
    // over.
    EXPECT_EQ(std::getenv("KELO_TEST_FROM_SHELL"), nullptr);
}

TEST_F(LoginShellPath, failing_shell_leaves_path_alone) {
    // The script prints the new PATH as asked, but the exit status of 3 makes the import discard
    // it.
    use_shell("PATH=/opt/kelo-test/bin; export PATH\neval \"$3\"\nexit 3");
    lib::import_login_shell_path();
    EXPECT_EQ(path(), m_path);
}

TEST_F(LoginShellPath, shell_that_prints_no_path_leaves_path_alone) {
    // The output looks like an assignment, but the script passed as the third argument never ran,
    // so the line is not accepted.
    use_shell("echo PATH=/opt/kelo-test/bin");
    lib::import_login_shell_path();
    EXPECT_EQ(path(), m_path);
}

TEST_F(LoginShellPath, missing_or_unset_shell_leaves_path_alone) {
    ::setenv("SHELL", (dir / "no-such-shell").c_str(), 1);
    lib::import_login_shell_path();
    EXPECT_EQ(path(), m_path);
    ::unsetenv("SHELL");
    lib::import_login_shell_path();
    EXPECT_EQ(path(), m_path);
}

TEST_F(LoginShellPath, shell_reading_its_input_gets_end_of_file_and_does_not_wait) {
    // With an open input, read would block here. At end of file it returns at once and the shell
    // goes on to report its PATH.
    use_shell("read line; PATH=/opt/kelo-test/bin; export PATH; eval \"$3\"");
    lib::import_login_shell_path();
    EXPECT_EQ(path(), "/opt/kelo-test/bin");
}

struct HangCase {
    std::string name;
    std::string body;  // writes the pid of what hangs to "$KELO_TEST_PIDS"
};

class HangingLoginShell : public LoginShellPath, public ::testing::WithParamInterface<HangCase> {};

TEST_P(HangingLoginShell, is_killed_with_its_group_at_the_deadline_and_path_stays) {
    const std::string pids = (dir / "pids").string();
    use_shell("KELO_TEST_PIDS='" + pids + "'\n" + GetParam().body);
    // Time is moved by hand, so the deadline is reached without really waiting for it.
    auto clock = std::make_shared<base::ManualClock>();
    base::ManualSleeper sleeper(clock);
    const process::Pacing pacing{*clock, sleeper, 10ms};
    // The import blocks until the shell ends or the deadline passes, so it runs on another thread
    // while this one moves the clock.
    auto importing = std::async(std::launch::async, [&] { lib::import_login_shell_path(lib::login_shell_limit, pacing); });
    const pid_t hanging = test_support::read_pid_file(pids);
    ASSERT_GT(hanging, 0);
    // Until the deadline the shell is given time.
    ASSERT_TRUE(sleeper.wait_for_sleep_of(10ms));
    // One nanosecond short of the limit. The next sleep of 10ms proves that the import looked at
    // the clock again and chose to keep waiting.
    sleeper.advance(lib::login_shell_limit - 1ns);
    ASSERT_TRUE(sleeper.wait_for_sleep_of(10ms));
    EXPECT_TRUE(test_support::is_alive(hanging));

    // The total is now exactly the limit, which already counts as expired.
    sleeper.advance(1ns);
    importing.get();
    EXPECT_EQ(path(), m_path);
    // The process may take a moment to disappear after the kill. In the grandchild case this pid
    // is not the shell's own, so the whole group must have been hit.
    EXPECT_TRUE(test_support::eventually([&] { return !test_support::is_alive(hanging); }));
}

// The cases hang in different ways: the shell itself sleeps, the shell ends but a background child
// holds its output open, or the output is closed while the process lives on. The last two have
// already printed a PATH, which must still be dropped. The last one calls /bin/sleep by its full
// path because its PATH no longer leads there.
INSTANTIATE_TEST_SUITE_P(
    Shells, HangingLoginShell,
    ::testing::Values(
        HangCase{"sleeps", "echo $$ > \"$KELO_TEST_PIDS\"; exec sleep 30"},
        HangCase{"grandchild_keeps_the_output_open",
                 "sleep 30 & echo $! > \"$KELO_TEST_PIDS\"; PATH=/opt/kelo-test/bin; export PATH; eval \"$3\""},
        HangCase{"closes_its_output_then_hangs",
                 "PATH=/opt/kelo-test/bin; export PATH; eval \"$3\"; exec >&-; echo $$ > \"$KELO_TEST_PIDS\"; "
                 "exec /bin/sleep 30"}),
    test_support::case_name);

}  // namespace
