#include "lib/second_launch.hpp"

#include <filesystem>
#include <system_error>

#include "app_config/app_context.hpp"
#include "app_config/plugin_settings.hpp"
#include "base/log.hpp"
#include "shell/deep_link.hpp"

namespace lib {

namespace {

std::vector<std::string>& kept_deep_links() {
    static std::vector<std::string> urls;
    return urls;
}

}  // namespace

void offer_launch_to_running_host(int argc, char** argv) {
    shell::SecondLaunch launch;
    launch.args.assign(argv, argv + argc);
    auto urls = shell::deep_link_urls(launch.args, shell::deep_link_schemes(app_config::plugin_settings()));
    if (urls.empty()) return;
    kept_deep_links() = std::move(urls);

    const auto dir = shell::single_instance_dir(app_config::identifier);
    if (!dir) {
        base::log("[single-instance] cannot reach a running host: " + dir.error());
        return;
    }
    std::error_code ignored;
    launch.cwd = std::filesystem::current_path(ignored).string();
    const auto offered = shell::offer_to_running_host(*dir, launch);
    if (!offered) {
        base::log("[single-instance] cannot hand the launch over: " + offered.error());
        return;
    }
    if (*offered) base::exit_process(0);
}

const std::vector<std::string>& launch_deep_links() { return kept_deep_links(); }

std::expected<std::unique_ptr<shell::SingleInstanceListener>, std::string> listen_for_second_launches(shell::App app) {
    const auto dir = shell::single_instance_dir(app_config::identifier);
    if (!dir) return std::unexpected(dir.error());
    return shell::SingleInstanceListener::start(*dir, shell::hand_to_application(std::move(app)));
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
