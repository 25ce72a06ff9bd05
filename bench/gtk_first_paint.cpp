// Start-up of the host on GTK against the floor: time from exec to the first paint of
// the main page, and resident memory of the program with its web processes once the page
// shows, for the built host and for a bare WebKitGTK window loading the same page
// (bare_webkit_window, which serves the same web/ folder), alternating in one run on a private X server. Prints the medians
// and the host's ratio to the floor.
//
// Usage: gtk_first_paint [runs]   (default 5). The host runs in a network namespace of
// its own (unshare -n, as root) so that port 19720 is free; HOME is a temporary folder.
// "First paint" is the moment the screen first shows the page's text: the X server's
// root is white (-wr) and the window's background light, so the first dark pixels are
// the page's. Both programs are measured the same way, from outside.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.hpp"
#include "support/virtual_display.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Starts `argv` with this environment plus `extra_env`, in a process group of its own,
// killed when the benchmark dies.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env) {
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::setpgid(0, 0);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    for (const auto& entry : extra_env) ::putenv(const_cast<char*>(entry.c_str()));
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
}

// Dark pixels on the whole screen: the page's text once it is painted.
int dark_pixels(Display* display) {
    const int width = DisplayWidth(display, 0), height = DisplayHeight(display, 0);
    XImage* image = XGetImage(display, DefaultRootWindow(display), 0, 0, width, height, AllPlanes, ZPixmap);
    if (!image) return 0;
    int dark = 0;
    for (int y = 0; y < height; y += 2) {
        for (int x = 0; x < width; x += 2) {
            const unsigned long pixel = XGetPixel(image, x, y);
            const int r = (pixel >> 16) & 0xff, g = (pixel >> 8) & 0xff, b = pixel & 0xff;
            if (r < 70 && g < 70 && b < 70) ++dark;
        }
    }
    XDestroyImage(image);
    return dark;
}

std::vector<pid_t> with_descendants(pid_t root) {
    std::vector<pid_t> found{root};
    for (std::size_t i = 0; i < found.size(); ++i) {
        for (const auto& entry : fs::directory_iterator("/proc")) {
            const std::string name = entry.path().filename();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            std::ifstream stat(entry.path() / "stat");
            std::string line;
            std::getline(stat, line);
            const auto close = line.rfind(')');
            if (close == std::string::npos) continue;
            std::istringstream rest(line.substr(close + 2));
            char state = 0;
            pid_t parent = 0;
            rest >> state >> parent;
            if (parent == found[i]) found.push_back(std::stoi(name));
        }
    }
    return found;
}

// Resident memory of `root` and every process below it, in KiB.
long resident_kib(pid_t root) {
    long total = 0;
    for (pid_t pid : with_descendants(root)) {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.starts_with("VmRSS:")) total += std::atol(line.c_str() + 6);
        }
    }
    return total;
}

struct Sample {
    double paint_ms = 0;
    long rss_kib = 0;
};

std::optional<Sample> measure(Display* display, const std::vector<std::string>& argv,
                              const std::vector<std::string>& env) {
    const auto start = Clock::now();
    const pid_t pid = spawn(argv, env);
    std::optional<Sample> sample;
    while (Clock::now() - start < std::chrono::seconds(30)) {
        if (dark_pixels(display) > 100) {
            sample = Sample{std::chrono::duration<double, std::milli>(Clock::now() - start).count(), 0};
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (sample) {
        // Memory once the page has settled a little, as a user would first see it.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        sample->rss_kib = resident_kib(pid);
    }
    ::kill(-pid, SIGTERM);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ::kill(-pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    // The screen is white again before the next start.
    for (int i = 0; i < 200 && dark_pixels(display) > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return sample;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
    const fs::path build = KELO_BENCH_BUILD_DIR;
    const fs::path pages = fs::path(KELO_BENCH_SOURCE_DIR) / "web";
    const bool namespaced = std::system("unshare -n true 2>/dev/null") == 0;

    const test_support::VirtualDisplay xvfb("1280x800x24", {"-wr"});
    if (!xvfb.running()) {
        std::fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    Display* display = XOpenDisplay(xvfb.name().c_str());
    if (!display) return 1;

    const test_support::TempDir home;
    const std::vector<std::string> env = {"DISPLAY=" + xvfb.name(), "HOME=" + home.path().string()};
    const std::string host = (build / "kelowyn").string();
    std::vector<std::string> host_argv = {host};
    if (namespaced) host_argv = {"unshare", "-n", "sh", "-c", "ip link set lo up; exec \"$0\"", host};
    const std::vector<std::string> bare_argv = {(build / "bench" / "bare_webkit_window").string(), pages.string()};

    std::vector<double> host_ms, bare_ms, host_rss, bare_rss;
    for (int i = 0; i < runs; ++i) {
        if (auto s = measure(display, host_argv, env)) {
            host_ms.push_back(s->paint_ms);
            host_rss.push_back(static_cast<double>(s->rss_kib));
        }
        if (auto s = measure(display, bare_argv, env)) {
            bare_ms.push_back(s->paint_ms);
            bare_rss.push_back(static_cast<double>(s->rss_kib));
        }
    }
    XCloseDisplay(display);

    if (host_ms.empty() || bare_ms.empty()) {
        std::fprintf(stderr, "no first paint seen (host %zu of %d, bare window %zu of %d)\n", host_ms.size(), runs,
                     bare_ms.size(), runs);
        return 1;
    }
    const double hm = median(host_ms), bm = median(bare_ms);
    const double hr = median(host_rss) / 1024, br = median(bare_rss) / 1024;
    std::printf("first paint: host %.0f ms, bare WebKitGTK window %.0f ms, ratio %.2f (median of %d)\n", hm, bm,
                hm / bm, runs);
    std::printf("resident memory with web processes: host %.1f MiB, bare window %.1f MiB, ratio %.2f\n", hr, br,
                hr / br);
    return 0;
}
