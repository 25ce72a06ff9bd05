#include "lib/second_launch.hpp"

#include <chrono>
#include <filesystem>
#include <memory>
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
    // The single-instance lock, held until the process ends, also when the listener could
    // not start: a later launch then meets a host rather than becoming a second one.
    std::optional<base::UniqueFd> lock;
    // Declared after the lock, so that at the end it stops while the lock is still held.
    std::unique_ptr<shell::SingleInstanceListener> listener;
    std::optional<std::string> cannot_listen;  // why later launches cannot reach this host
    bool another_host_runs = false;
};

LaunchState& launch_state() {
    static LaunchState state;
    return state;
}

// How long a launch waits for a host that holds the lock to begin listening. A host
// listens right after it took the lock, so this covers only a moment of its start.
constexpr auto wait_for_listener = std::chrono::seconds(5);
constexpr auto retry_pause = std::chrono::milliseconds(25);

// How often a launch starts that wait afresh because the host that held it let it go
// unanswered. Such a host ended in its start (or is ending), and the next one, which may
// be another launch held beside this one, gets the whole wait again; hosts that keep
// dying cannot keep a launch waiting for ever.
constexpr int max_fresh_waits = 4;

// How long a launch waits for a host's answer. A host that is starting answers once its
// application is built, after the login shell's PATH (up to 3 s) and, with a display, the
// toolkit have been loaded: seconds on a busy machine. A host that does not answer by
// then will not.
constexpr shell::SingleInstanceTimes launch_times{.answer = std::chrono::seconds(30)};

// Listens for later launches from now on, holding them until the application exists.
void listen_from_now_on(LaunchState& state, const std::filesystem::path& dir) {
    auto listener = shell::SingleInstanceListener::start_locked(dir, {});
    if (!listener) {
        state.cannot_listen = listener.error();
        return;
    }
    state.listener = std::move(*listener);
    // At the end the socket is taken away, so that the next launch finds no host rather
    // than a dead one.
    base::add_exit_hook([] { launch_state().listener.reset(); });
}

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
        state.cannot_listen = dir.error();
        return;
    }
    std::error_code ignored;
    launch.cwd = std::filesystem::current_path(ignored).string();
    auto until = std::chrono::steady_clock::now() + wait_for_listener;
    int fresh_waits = 0;
    while (true) {
        const auto offered = shell::offer_to_running_host(*dir, launch, launch_times);
        if (offered == shell::Offer::Taken) base::exit_process(0);
        // A dying host's socket closes before its lock is released, so the lock may still
        // be held here, or already be taken by a launch it held beside this one, which is
        // now the host; either way this launch's first wait is long past.
        if (offered == shell::Offer::Dropped && fresh_waits < max_fresh_waits) {
            ++fresh_waits;
            until = std::chrono::steady_clock::now() + wait_for_listener;
        }
        auto lock = shell::try_lock_single_instance(*dir);
        if (!lock) {
            // Whether a host runs cannot be told: the launch goes on as one would without
            // the channel, and the port test still meets a host whose sidecar listens.
            base::log("[single-instance] cannot take the lock: " + lock.error());
            state.cannot_listen = lock.error();
            return;
        }
        if (*lock) {
            // Nobody holds the lock, so no host runs: this launch becomes it. An offer that
            // met a host met one that ended meanwhile.
            state.lock = std::move(*lock);
            if (offered != shell::Offer::NoHost && has_links) {
                base::log("[single-instance] cannot hand the launch over: " +
                          (offered ? std::string("the running host ended before it took the launch") : offered.error()));
            }
            listen_from_now_on(state, *dir);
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

void take_deep_links(shell::App app) {
    LaunchState& state = launch_state();
    // The system opened this application with the links that no running host took. They
    // go first: a launch held meanwhile came later, and its links are the current ones.
    (void)shell::open_with_urls(app, launch_deep_links());
    if (state.listener) {
        state.listener->receive_with(shell::hand_to_application(std::move(app)));
    } else if (state.cannot_listen) {
        base::log("[single-instance] later launches cannot hand deep links to this host: " + *state.cannot_listen);
    }
}

}  // namespace lib
