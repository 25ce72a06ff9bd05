// The built host on a private X server: with a display it opens its main window there
// through GTK, and SIGTERM still ends it through its exit handlers.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>

#include "shell/gtk/gtk_harness.hpp"
#include "support/process_fixtures.hpp"
#include "support/temp_dir.hpp"

// Xlib's macros last.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace shell::gtk::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The viewable top-level windows of `display` called `title`.
std::vector<::Window> windows_called(Display* display, const std::string& title) {
    ::Window root = 0, parent = 0;
    ::Window* children = nullptr;
    unsigned count = 0;
    std::vector<::Window> found;
    XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count);
    for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable) continue;
        char* name = nullptr;
        if (XFetchName(display, children[i], &name) && name) {
            if (title == name) found.push_back(children[i]);
            XFree(name);
        }
    }
    if (children) XFree(children);
    return found;
}

TEST(HostOnGtk, with_a_display_the_host_opens_its_main_window_there) {
    const char* build = std::getenv("KELO_BUILD_DIR");
    ASSERT_NE(build, nullptr) << "KELO_BUILD_DIR names the build folder (ctest sets it)";
    if (std::system("unshare -n true 2>/dev/null") != 0) {
        GTEST_SKIP() << "cannot create a network namespace here (unshare -n needs root)";
    }
    const std::string display_name = test_display();
    ASSERT_FALSE(display_name.empty());
    Display* display = XOpenDisplay(display_name.c_str());
    ASSERT_NE(display, nullptr);

    test_support::TempDir dir;
    fs::create_directories(dir / "home");
    const std::string entry = "KELO_TEST_HOST=" + dir.path().string();
    std::vector<std::string> environment = {"HOME=" + (dir / "home").string(), "PATH=/usr/sbin:/usr/bin:/sbin:/bin",
                                            "SHELL=/bin/sh", "DISPLAY=" + display_name, entry};
    for (auto& marker : test_support::test_marker_environment()) environment.push_back(std::move(marker));
    // Port 19720 is private to the host's own network namespace.
    const pid_t pid = test_support::spawn_logged(
        {"/usr/bin/unshare", "-n", "sh", "-c", "ip link set lo up && exec \"$0\"", (fs::path(build) / "kelowyn").string()},
        environment, dir / "host.log", dir.path());
    ASSERT_GT(pid, 0);
    const bool opened = test_support::eventually([&] { return windows_called(display, "Kelowyn").size() == 1; }, 20s);
    EXPECT_TRUE(opened) << test_support::read_file(dir / "host.log");

    ::kill(pid, SIGTERM);
    int status = -1;
    const bool ended = test_support::eventually([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 10s);
    if (!ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    EXPECT_TRUE(ended);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << test_support::read_file(dir / "host.log");
    test_support::kill_processes_with_environment(entry);
    XCloseDisplay(display);
}

}  // namespace
}  // namespace shell::gtk::testing
