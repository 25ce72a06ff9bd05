// The built host on a private X server: with a display it opens its main window there
// through GTK, without a critical of the toolkit's, also with a system tray on the desktop
// and under a window manager, and SIGTERM still ends it through its exit handlers.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <utility>

#include "app_config/app_context.hpp"
#include "shell/gtk/gtk_harness.hpp"
#include "support/process_fixtures.hpp"
#include "support/system_tray.hpp"
#include "support/temp_dir.hpp"
#include "support/window_manager.hpp"

// Xlib's macros last.
#include <X11/Xatom.h>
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

// The viewable window called `title` that a system tray holds (it is no child of the root
// window, as the host's own windows and a tray icon not taken in are), or 0.
::Window tray_icon_called(Display* display, const std::string& title, ::Window under = 0) {
    const ::Window top = DefaultRootWindow(display);
    if (under == 0) under = top;
    ::Window root = 0, parent = 0;
    ::Window* children = nullptr;
    unsigned count = 0;
    ::Window found = 0;
    if (!XQueryTree(display, under, &root, &parent, &children, &count)) return 0;
    for (unsigned i = 0; i < count && found == 0; ++i) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable) continue;
        char* name = nullptr;
        if (under != top && XFetchName(display, children[i], &name) && name) {
            if (title == name) found = children[i];
            XFree(name);
        }
        if (found == 0) found = tray_icon_called(display, title, children[i]);
    }
    if (children) XFree(children);
    return found;
}

// Whether `window` shows a black pixel: the host's tray image is a black ring, which the
// tray's background is not.
bool shows_black(Display* display, ::Window window) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable) return false;
    XImage* image =
        XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                  static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (!image) return false;
    bool black = false;
    for (int y = 0; y < attributes.height && !black; ++y) {
        for (int x = 0; x < attributes.width && !black; ++x) black = XGetPixel(image, x, y) == 0;
    }
    XDestroyImage(image);
    return black;
}

// The built host in a network namespace of its own (so port 19720 is private), on the
// test's X server, with HOME in a temporary folder that outlives one run.
class HostOnGtk : public ::testing::Test {
protected:
    void SetUp() override {
        m_build = std::getenv("KELO_BUILD_DIR") ? std::getenv("KELO_BUILD_DIR") : "";
        ASSERT_FALSE(m_build.empty()) << "KELO_BUILD_DIR names the build folder (ctest sets it)";
        if (std::system("unshare -n true 2>/dev/null") != 0) {
            GTEST_SKIP() << "cannot create a network namespace here (unshare -n needs root)";
        }
        m_display_name = test_display();
        ASSERT_FALSE(m_display_name.empty());
        m_display = XOpenDisplay(m_display_name.c_str());
        ASSERT_NE(m_display, nullptr);
        // The host's windows come and go while the test lists them: a window gone between
        // the listing and a question about it is no failure of the test.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        fs::create_directories(dir / "home");
    }
    void TearDown() override {
        if (m_pid > 0) stop();
        test_support::kill_processes_with_environment(entry());
        if (m_display) XCloseDisplay(m_display);
    }

    std::string entry() const { return "KELO_TEST_HOST=" + dir.path().string(); }

    // Starts the host on the test's X server, or on the display `display` names, with
    // `more` in its environment besides.
    // `before` runs in the host's namespace first (shell commands, each ending in "&& ").
    void start(std::optional<std::string> display = std::nullopt, const std::vector<std::string>& more = {},
               const std::string& before = "") {
        std::vector<std::string> environment = {"HOME=" + (dir / "home").string(),
                                                "PATH=/usr/sbin:/usr/bin:/sbin:/bin", "SHELL=/bin/sh",
                                                "DISPLAY=" + display.value_or(m_display_name), entry()};
        environment.insert(environment.end(), more.begin(), more.end());
        for (auto& marker : test_support::test_marker_environment()) environment.push_back(std::move(marker));
        m_pid = test_support::spawn_logged({"/usr/bin/unshare", "-n", "sh", "-c",
                                            "ip link set lo up && " + before + "exec \"$0\"",
                                            (fs::path(m_build) / "kelowyn").string()},
                                           environment, dir / "host.log", dir.path());
        ASSERT_GT(m_pid, 0);
    }

    // Ends the host with SIGTERM, as the session's end would; its exit status.
    int stop() {
        ::kill(m_pid, SIGTERM);
        int status = -1;
        const bool ended = test_support::eventually([&] { return ::waitpid(m_pid, &status, WNOHANG) == m_pid; }, 60s);
        if (!ended) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, &status, 0);
        }
        m_pid = -1;
        return status;
    }

    // The host's main window once it is shown, or 0.
    ::Window main_window() {
        ::Window found = 0;
        test_support::eventually(
            [&] {
                const auto windows = windows_called(m_display, "Kelowyn");
                found = windows.size() == 1 ? windows.front() : 0;
                return found != 0;
            },
            60s);
        return found;
    }

    // Sends the client message `type` about `about`, with `first` and `second` as its data,
    // to `to` with the event mask `mask`.
    void send_client_message(::Window to, long mask, ::Window about, const char* type, long first, long second) const {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = about;
        event.xclient.message_type = XInternAtom(m_display, type, False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = first;
        event.xclient.data.l[1] = second;
        XSendEvent(m_display, to, False, mask, &event);
        XFlush(m_display);
    }

    // Asks the host to close `window`, as a window manager's close button does.
    void request_close(::Window window) const {
        send_client_message(window, NoEventMask, window, "WM_PROTOCOLS",
                            static_cast<long>(XInternAtom(m_display, "WM_DELETE_WINDOW", False)), CurrentTime);
    }

    // What the host wrote so far; nothing before it has begun.
    std::string log() const { return fs::exists(dir / "host.log") ? test_support::read_file(dir / "host.log") : ""; }

    test_support::TempDir dir;
    std::string m_build;
    std::string m_display_name;
    Display* m_display = nullptr;
    pid_t m_pid = -1;
};

// The host's folders for tray images: /tmp/kelo-gtk-<pid>-*.
std::vector<fs::path> scratch_folders(pid_t pid) {
    std::vector<fs::path> found;
    const std::string prefix = "kelo-gtk-" + std::to_string(pid) + "-";
    for (const auto& entry : fs::directory_iterator("/tmp")) {
        if (entry.path().filename().string().starts_with(prefix)) found.push_back(entry.path());
    }
    return found;
}

// A display name at which no X server answers: a number without a socket, far above those
// the test X servers pick for themselves. The host has a network namespace of its own, so
// no server of another namespace answers on its loopback or its abstract sockets either.
std::string unanswered_display() {
    int number = 4000;
    while (fs::exists("/tmp/.X11-unix/X" + std::to_string(number)) ||
           fs::exists("/tmp/.X" + std::to_string(number) + "-lock")) {
        ++number;
    }
    return ":" + std::to_string(number);
}

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

TEST_F(HostOnGtk, a_display_that_does_not_answer_leaves_the_host_running_headless_and_says_so_once) {
    const std::string display = unanswered_display();
    start(display);
    // The set-up ran to its end (its last step makes the notch's window) and the host
    // goes on.
    const auto set_up = [&] { return log().find("Detected notch geometry") != std::string::npos; };
    test_support::eventually([&] { return set_up() || !test_support::is_alive(m_pid); }, 60s);
    EXPECT_TRUE(set_up()) << log();
    EXPECT_TRUE(test_support::is_alive(m_pid)) << log();
    EXPECT_EQ(occurrences(log(), "GTK: cannot open the display " + display + "; running headless\n"), 1u) << log();
    const int status = stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << log();
}

// The window type a window asks the window manager for, by the atom's name.
std::string window_type(Display* display, ::Window window) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, left = 0;
    unsigned char* data = nullptr;
    std::string name;
    if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_WINDOW_TYPE", False), 0, 1, False,
                           XA_ATOM, &type, &format, &count, &left, &data) == Success &&
        data) {
        if (count == 1) {
            char* atom = XGetAtomName(display, *reinterpret_cast<Atom*>(data));
            if (atom) name = atom;
            XFree(atom);
        }
        XFree(data);
    }
    return name;
}

TEST_F(HostOnGtk, a_start_while_another_program_holds_the_port_shows_the_conflict_dialog_until_it_is_dismissed) {
    // Some other program listens on the sidecar's port in the host's namespace.
    start(std::nullopt, {},
          "{ perl -MSocket -e 'socket(my $s, PF_INET, SOCK_STREAM, 0) or die; "
          "setsockopt($s, SOL_SOCKET, SO_REUSEADDR, 1); bind($s, sockaddr_in(19720, INADDR_ANY)) or die; "
          "listen($s, 8) or die; open(my $f, \">\", \"holder\") or die; close $f; sleep 120' & } && "
          "i=0; while [ ! -e holder ] && [ $i -lt 2000 ]; do sleep 0.01; i=$((i+1)); done && ");
    const ::Window dialog = main_window();
    ASSERT_NE(dialog, 0u) << "no window called Kelowyn appeared: " << log();
    EXPECT_EQ(window_type(m_display, dialog), "_NET_WM_WINDOW_TYPE_DIALOG");
    EXPECT_TRUE(test_support::is_alive(m_pid)) << "the dialog waits for the user: " << log();
    // Dismissed, whatever the way, it ends the start with code 1; nothing else started.
    request_close(dialog);
    int status = -1;
    ASSERT_TRUE(test_support::eventually([&] { return ::waitpid(m_pid, &status, WNOHANG) == m_pid; }, 60s))
        << "the host did not end once the dialog was dismissed: " << log();
    m_pid = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << "\n" << log();
    EXPECT_EQ(log().find("Starting Bun sidecar"), std::string::npos) << log();
    EXPECT_EQ(log().find("Please quit the running Kelo instance first"), std::string::npos)
        << "on a display the dialog says it, not a line: " << log();
}

// A critical of GTK's (a call in a state the toolkit refuses) ends the host here, as
// G_DEBUG=fatal-criticals makes it.
const std::string fatal_criticals = "G_DEBUG=fatal-criticals";

TEST_F(HostOnGtk, with_a_display_the_host_opens_its_main_window_there) {
    start(std::nullopt, {fatal_criticals});
    const pid_t pid = m_pid;
    EXPECT_NE(main_window(), 0u) << log();
    EXPECT_EQ(scratch_folders(pid).size(), 1u);
    const int status = stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << log();
    EXPECT_EQ(log().find("CRITICAL"), std::string::npos) << log();
    // The tray image's folder goes with the host, which ends without destroying its runtime.
    EXPECT_EQ(scratch_folders(pid).size(), 0u);
}

// With no StatusNotifier host on the desktop, the tray icon is an XEmbed icon, which a
// system tray takes in.
TEST_F(HostOnGtk, with_a_system_tray_on_the_desktop_the_host_starts_without_a_gtk_critical) {
    test_support::SystemTray tray(m_display_name);
    ASSERT_TRUE(tray.running()) << "trayer did not start (scripts/install-deps installs it): " << tray.log();
    start(std::nullopt, {fatal_criticals});
    EXPECT_NE(main_window(), 0u) << log();
    // Once the tray shows the icon's image, the host has handled the tray's mapping of
    // the icon, where the critical came.
    ::Window icon = 0;
    EXPECT_TRUE(test_support::eventually(
        [&] {
            icon = tray_icon_called(m_display, "Kelowyn");
            return icon != 0 && shows_black(m_display, icon);
        },
        60s))
        << "the tray did not show the host's icon: " << log();
    const int status = stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << log();
    EXPECT_EQ(log().find("CRITICAL"), std::string::npos) << log();
}

TEST_F(HostOnGtk, the_main_windows_place_and_size_survive_a_restart) {
    start();
    ::Window first = main_window();
    ASSERT_NE(first, 0u) << log();
    // Where the user puts it (there is no window manager: the move is the X server's).
    XMoveResizeWindow(m_display, first, 210, 140, 700, 520);
    XSync(m_display, False);
    // The host saves a placement a moment after the window last moved; a stop before the
    // host has even heard of the move would rightly keep the old one.
    const fs::path saved = dir / "home" / ".kelo" / "window-state.json";
    ASSERT_TRUE(test_support::eventually([&] {
        if (!fs::exists(saved)) return false;
        const std::string text = test_support::read_file(saved);
        for (const char* part : {"\"x\":210", "\"y\":140", "\"width\":700", "\"height\":520"}) {
            if (text.find(part) == std::string::npos) return false;
        }
        return true;
    })) << (fs::exists(saved) ? test_support::read_file(saved) : "no placement file") << "\n" << log();
    ASSERT_EQ(stop(), 0) << log();

    start();
    ::Window second = main_window();
    ASSERT_NE(second, 0u) << log();
    int x = -1, y = -1;
    unsigned width = 0, height = 0;
    EXPECT_TRUE(test_support::eventually([&] {
        ::Window root = 0, child = 0;
        unsigned border = 0, depth = 0;
        int ignored_x = 0, ignored_y = 0;
        XGetGeometry(m_display, second, &root, &ignored_x, &ignored_y, &width, &height, &border, &depth);
        XTranslateCoordinates(m_display, second, root, 0, 0, &x, &y, &child);
        return x == 210 && y == 140 && width == 700 && height == 520;
    })) << "at " << x << "," << y << " " << width << "x" << height << "\n" << log();
}

// The host under a window manager (Openbox), which frames the main window and closes it
// when the user presses the close button of its title bar.
class HostUnderWindowManager : public HostOnGtk {
protected:
    void SetUp() override {
        HostOnGtk::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        m_manager.emplace(m_display_name);
        ASSERT_TRUE(m_manager->running()) << "Openbox did not start: " << m_manager->log();
    }
    void TearDown() override {
        HostOnGtk::TearDown();
        m_manager.reset();
    }

    // Where the frame around `client` stands once the manager has framed it, or nothing.
    std::optional<std::pair<int, int>> frame_origin(::Window client) const {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, left = 0;
        unsigned char* data = nullptr;
        const Atom extents = XInternAtom(m_display, "_NET_FRAME_EXTENTS", False);
        if (XGetWindowProperty(m_display, client, extents, 0, 4, False, XA_CARDINAL, &type, &format, &count, &left,
                               &data) != Success ||
            !data) {
            return std::nullopt;
        }
        long border[4] = {0, 0, 0, 0};  // left, right, top, bottom
        const bool framed = type == XA_CARDINAL && format == 32 && count == 4;
        if (framed) std::copy_n(reinterpret_cast<long*>(data), 4, border);
        XFree(data);
        ::Window child = 0;
        int x = 0, y = 0;
        if (!framed || !XTranslateCoordinates(m_display, client, DefaultRootWindow(m_display), 0, 0, &x, &y, &child)) {
            return std::nullopt;
        }
        return std::pair{x - static_cast<int>(border[0]), y - static_cast<int>(border[2])};
    }

    // Asks the window manager to close `client`, as the close button of its title bar does.
    void close_with_window_manager(::Window client) const {
        // Data: the time, and the source: a pager, that is the user's own request.
        send_client_message(DefaultRootWindow(m_display), SubstructureRedirectMask | SubstructureNotifyMask, client,
                            "_NET_CLOSE_WINDOW", CurrentTime, 2);
    }

    // The viewable windows called `title` that the manager manages, which it has framed.
    std::vector<::Window> managed_windows_called(const std::string& title) const {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, left = 0;
        unsigned char* data = nullptr;
        const Atom clients = XInternAtom(m_display, "_NET_CLIENT_LIST", False);
        std::vector<::Window> found;
        if (XGetWindowProperty(m_display, DefaultRootWindow(m_display), clients, 0, 1024, False, XA_WINDOW, &type,
                               &format, &count, &left, &data) != Success ||
            !data) {
            return found;
        }
        for (unsigned long i = 0; type == XA_WINDOW && format == 32 && i < count; ++i) {
            const ::Window client = reinterpret_cast<::Window*>(data)[i];
            XWindowAttributes attributes;
            if (!XGetWindowAttributes(m_display, client, &attributes) || attributes.map_state != IsViewable) continue;
            char* name = nullptr;
            if (XFetchName(m_display, client, &name) && name) {
                if (title == name) found.push_back(client);
                XFree(name);
            }
        }
        XFree(data);
        return found;
    }
    // The host's main window once the manager shows it, or 0.
    ::Window managed_main_window() const {
        ::Window found = 0;
        test_support::eventually(
            [&] {
                const auto windows = managed_windows_called("Kelowyn");
                found = windows.size() == 1 ? windows.front() : 0;
                return found != 0;
            },
            60s);
        return found;
    }

    std::optional<test_support::WindowManager> m_manager;
};

TEST_F(HostUnderWindowManager, the_main_windows_place_survives_a_close_with_the_title_bars_button) {
    // A place where the frame fits the screen and where GTK would not put the window
    // itself (it centres it, at 160,50 on this 1280 x 800 screen).
    const std::pair<int, int> place{200, 60};
    start();
    const ::Window first = managed_main_window();
    ASSERT_NE(first, 0u) << log();
    ASSERT_TRUE(test_support::eventually([&] { return frame_origin(first).has_value(); }, 60s)) << log();
    // The user moves it.
    XMoveWindow(m_display, first, place.first, place.second);
    XSync(m_display, False);
    ASSERT_TRUE(test_support::eventually([&] { return frame_origin(first) == place; }, 60s));
    const fs::path saved = dir / "home" / ".kelo" / "window-state.json";
    auto saved_bounds = [&]() -> Json {
        if (!fs::exists(saved)) return Json();
        const Json state = Json::parse(test_support::read_file(saved), nullptr, false);
        if (!state.is_object() || !state.contains("main") || !state["main"].contains("bounds")) return Json();
        return state["main"]["bounds"];
    };
    auto saved_at_place = [&] {
        const Json bounds = saved_bounds();
        return bounds.is_object() && bounds.value("x", -1.0) == place.first &&
               bounds.value("y", -1.0) == place.second && bounds.value("frame_height", 0.0) > 0;
    };
    ASSERT_TRUE(test_support::eventually(saved_at_place, 60s)) << saved_bounds().dump() << "\n" << log();

    // The close button hides the main window, and the host runs on until it is quit.
    close_with_window_manager(first);
    ASSERT_TRUE(test_support::eventually([&] { return managed_windows_called("Kelowyn").empty(); }, 60s))
        << "the main window did not go away: " << log();
    ASSERT_EQ(stop(), 0) << log();
    EXPECT_TRUE(saved_at_place()) << "saved: " << saved_bounds().dump();

    start();
    const ::Window second = managed_main_window();
    ASSERT_NE(second, 0u) << log();
    std::optional<std::pair<int, int>> shown;
    EXPECT_TRUE(test_support::eventually(
        [&] {
            shown = frame_origin(second);
            return shown == place;
        },
        60s))
        << "framed at " << (shown ? std::to_string(shown->first) + "," + std::to_string(shown->second) : "nowhere")
        << "\n" << log();
}

// What the desktop does with a "kelo-pair" link: xdg-open finds the scheme's handler among
// the desktop entries and runs its Exec with the link. The entry is the one that
// `cmake --install` lays out, in a private data folder with a private association and a
// private session bus, so nothing of the machine's own desktop is asked or changed.
class DesktopLinks : public HostOnGtk {
protected:
    void SetUp() override {
        HostOnGtk::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        for (const char* tool : {"/usr/bin/xdg-open", "/usr/bin/xdg-mime", "/usr/bin/dbus-run-session",
                                 "/usr/bin/update-desktop-database"}) {
            if (!fs::exists(tool)) GTEST_SKIP() << tool << " is missing (scripts/install-deps installs it)";
        }
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all);
        fs::create_directories(dir / "config");
        fs::create_directories(dir / "nothing");
    }

    std::vector<std::string> desktop_environment() const {
        return {"HOME=" + (dir / "home").string(),
                "PATH=/usr/sbin:/usr/bin:/sbin:/bin",
                "DISPLAY=" + m_display_name,
                "XDG_DATA_HOME=" + (prefix / "share").string(),
                "XDG_DATA_DIRS=" + (dir / "nothing").string(),
                "XDG_CONFIG_HOME=" + (dir / "config").string(),
                "XDG_CONFIG_DIRS=" + (dir / "nothing").string(),
                "XDG_RUNTIME_DIR=" + runtime.string(),
                entry()};
    }

    // Runs `argv` with the private desktop's environment in the folder `cwd` (the test's
    // own by default); its exit code.
    std::optional<int> run(const std::vector<std::string>& argv, const std::string& log_name,
                           std::optional<fs::path> cwd = std::nullopt) const {
        return test_support::run_logged_to_end(argv, desktop_environment(), dir / log_name, cwd.value_or(dir.path()),
                                               60s);
    }

    std::string read(const std::string& log_name) const {
        return fs::exists(dir / log_name) ? test_support::read_file(dir / log_name) : "";
    }

    // Starts the host with the channel's runtime folder and closes its main window, which
    // is then only hidden while the host runs on.
    void start_and_close_the_main_window() {
        start(std::nullopt, {"XDG_RUNTIME_DIR=" + runtime.string()});
        ASSERT_NE(main_window(), 0u) << log();
        // The host shows its main window a second time shortly after its start; a close
        // that comes in between is undone by it, so the close is asked for again while the
        // window shows, a quarter of a second apart.
        auto asked = std::chrono::steady_clock::time_point{};
        ASSERT_TRUE(test_support::eventually(
            [&] {
                const auto shown = windows_called(m_display, "Kelowyn");
                if (!shown.empty() && std::chrono::steady_clock::now() - asked >= 250ms) {
                    for (const ::Window window : shown) request_close(window);
                    asked = std::chrono::steady_clock::now();
                }
                return shown.empty();
            },
            60s))
            << "the main window did not go away: " << log();
    }

    fs::path prefix = dir / "prefix";
    fs::path runtime = dir / "runtime";
};

TEST_F(DesktopLinks, a_kelo_pair_link_opened_on_the_desktop_brings_the_hidden_main_window_back) {
    // The package's desktop entry and icon, and the program where the entry says, under a
    // prefix given relative to the folder the install runs in.
    ASSERT_EQ(run({"/usr/bin/cmake", "--install", m_build, "--prefix", prefix.filename().string(), "--component",
                   "desktop_entry"},
                  "install.log", prefix.parent_path()),
              0)
        << read("install.log");
    const std::string id(app_config::identifier);
    const fs::path entry_file = prefix / "share" / "applications" / (id + ".desktop");
    ASSERT_TRUE(fs::exists(entry_file)) << read("install.log");
    EXPECT_TRUE(fs::exists(prefix / "share" / "icons" / "hicolor" / "scalable" / "apps" / (id + ".svg")));
    const std::string text = test_support::read_file(entry_file);
    EXPECT_NE(text.find("\nExec=" + (prefix / "Kelowyn.app" / "kelowyn").string() + " %u\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("\nMimeType=x-scheme-handler/kelo-pair;\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nIcon=" + id + "\n"), std::string::npos) << text;
    if (fs::exists("/usr/bin/desktop-file-validate")) {
        EXPECT_EQ(run({"/usr/bin/desktop-file-validate", entry_file.string()}, "validate.log"), 0) << read("validate.log");
        EXPECT_EQ(read("validate.log"), "");
    }
    fs::create_directories(prefix / "Kelowyn.app");
    // The program and, beside it, its GTK module.
    for (const char* file : {"kelowyn", "kelo_gtk_backend.so"}) {
        fs::copy_file(fs::path(m_build) / file, prefix / "Kelowyn.app" / file);
    }
    // The desktop learns of the entry's scheme as the README's install command tells it.
    ASSERT_EQ(run({"/usr/bin/update-desktop-database", (prefix / "share" / "applications").string()}, "mime.log"), 0)
        << read("mime.log");

    start_and_close_the_main_window();
    if (HasFatalFailure()) return;

    // In a network namespace of its own: should the launch not hand over, it would start a
    // host of its own, and not on the machine's port.
    // From the root folder, where nothing relative to the install would be found.
    EXPECT_EQ(run({"/usr/bin/unshare", "-n", "/usr/bin/dbus-run-session", "--", "/usr/bin/xdg-open",
                   "kelo-pair://pair?code=7Fq2"},
                  "open.log", "/"),
              0)
        << read("open.log");
    EXPECT_NE(main_window(), 0u) << "the main window did not come back: " << log();
    EXPECT_NE(log().find("[single-instance] a second launch handed over 1 URL\n"), std::string::npos) << log();
    EXPECT_TRUE(test_support::is_alive(m_pid));
}

TEST_F(DesktopLinks, a_plain_launch_brings_the_hidden_main_window_back_and_ends_with_code_0) {
    start_and_close_the_main_window();
    if (HasFatalFailure()) return;

    // As the launcher starts it again. In a namespace of its own, where the port is free:
    // were the launch not taken, it would run on as a second host.
    EXPECT_EQ(run({"/usr/bin/unshare", "-n", (fs::path(m_build) / "kelowyn").string()}, "plain.log", "/"), 0)
        << read("plain.log");
    EXPECT_EQ(read("plain.log"), "");
    EXPECT_NE(main_window(), 0u) << "the main window did not come back: " << log();
    EXPECT_TRUE(test_support::is_alive(m_pid));
}

}  // namespace
}  // namespace shell::gtk::testing
