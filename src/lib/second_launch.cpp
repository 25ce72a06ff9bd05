#include "lib/second_launch.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "app_config/app_context.hpp"
#include "app_config/plugin_settings.hpp"
#include "base/log.hpp"
#include "shell/deep_link.hpp"

namespace lib {

namespace {

// What the first steps of this launch found; the main thread writes it before the start-up
// checks and the set-up reads it, so it needs no lock.
struct LaunchState {
    std::vector<std::string> deep_links;   // not taken by a running host
    std::optional<base::UniqueFd> lock;    // the single-instance lock, until the listener takes it
    bool another_host_runs = false;
};

LaunchState& launch_state() {
    static LaunchState state;
    return state;
}

// How long a launch waits for a host that holds the lock to take it: as long as the launch
// waits for a host's answer.
constexpr auto wait_for_starting_host = shell::SingleInstanceTimes{}.answer;
constexpr auto retry_pause = std::chrono::milliseconds(25);

}  // namespace

void offer_launch_to_running_host(int argc, char** argv) {
    LaunchState& state = launch_state();
    shell::SecondLaunch launch;
    launch.args.assign(argv, argv + argc);
    state.deep_links = shell::deep_link_urls(launch.args, shell::deep_link_schemes(app_config::plugin_settings()));
    const bool has_links = !state.deep_links.empty();

    const auto dir = shell::single_instance_dir(app_config::identifier);
    if (!dir) {
        if (has_links) base::log("[single-instance] cannot reach a running host: " + dir.error());
        return;
    }
    std::error_code ignored;
    launch.cwd = std::filesystem::current_path(ignored).string();
    const auto until = std::chrono::steady_clock::now() + wait_for_starting_host;
    while (true) {
        const auto offered = shell::offer_to_running_host(*dir, launch);
        if (offered && *offered) base::exit_process(0);
        auto lock = shell::try_lock_single_instance(*dir);
        if (!lock) {
            // Whether a host runs cannot be told: the launch goes on as one would without
            // the channel, and the port test still meets a host whose sidecar listens.
            base::log("[single-instance] cannot take the lock: " + lock.error());
            return;
        }
        if (*lock) {
            // Nobody holds the lock, so no host runs: this launch becomes it. A failed offer
            // met a host that ended meanwhile.
            state.lock = std::move(*lock);
            if (!offered && has_links) base::log("[single-instance] cannot hand the launch over: " + offered.error());
            return;
        }
        if (std::chrono::steady_clock::now() >= until) {
            base::log("[single-instance] the running host did not take the launch" +
                      (offered ? std::string() : ": " + offered.error()));
            state.another_host_runs = true;
            return;
        }
        std::this_thread::sleep_for(retry_pause);
    }
}

bool another_host_runs() { return launch_state().another_host_runs; }

const std::vector<std::string>& launch_deep_links() { return launch_state().deep_links; }

std::expected<std::unique_ptr<shell::SingleInstanceListener>, std::string> listen_for_second_launches(shell::App app) {
    const auto dir = shell::single_instance_dir(app_config::identifier);
    if (!dir) return std::unexpected(dir.error());
    auto receive = shell::hand_to_application(std::move(app));
    if (auto taken = std::exchange(launch_state().lock, std::nullopt)) {
        return shell::SingleInstanceListener::start_locked(*dir, std::move(*taken), std::move(receive));
    }
    return shell::SingleInstanceListener::start(*dir, std::move(receive));
}

void take_deep_links(shell::App app) {
    // Kept until the process ends, when its socket is taken away, so that the next launch
    // finds no host rather than a dead one.
    static std::unique_ptr<shell::SingleInstanceListener> listener;
    if (auto started = listen_for_second_launches(app); !started) {
        base::log("[single-instance] later launches cannot hand deep links to this host: " + started.error());
    } else {
        listener = std::move(*started);
        base::add_exit_hook([] { listener.reset(); });
    }
    // The system opened this application with the links that no running host took.
    (void)shell::open_with_urls(std::move(app), launch_deep_links());
}

}  // namespace lib
