#pragma once
// Where the updater's own checks go: the user's network environment picks the global or
// the mainland-China download site, the channel picks the manifest on it.

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "shell/shell.hpp"
#include "updater/component/install.hpp"
#include "updater/component/release.hpp"

namespace updater {

// Where releases come from and which application an install replaces. The program
// manages none, so the configured download sites and the application of the running
// executable serve; a test manages one to point the checks at a loopback server and the
// install at a temporary application folder.
struct Deployment {
    // Base addresses ("https://" and a host), without a trailing "/".
    std::string global_site;
    std::string cn_site;
    // None: the application folder of the running executable.
    std::optional<component::InstallTarget> install_target;

    // The download sites set by the build, and the running executable's application.
    static Deployment configured();
};

// The managed Deployment, or Deployment::configured() when none is managed. Any thread.
Deployment deployment_of(const shell::App& app);

// The texts of the network environment.
inline constexpr std::string_view network_global = "global";
inline constexpr std::string_view network_cn = "cn";

// "cn" when "config.json" in the updater's data directory holds exactly the string "cn"
// under the top-level key "networkEnvironment", otherwise "global": a file that is
// missing, unreadable, not UTF-8, not JSON or without that string counts as "global"; a
// key named twice in an object keeps its later value.
// The data directory is KELO_HOME_DIR when that is set (even when empty), else the home
// directory's ".kelo", else the relative ".kelo". Read anew on every call. Any thread.
std::string read_network_environment();

inline constexpr std::chrono::seconds check_timeout{30};
inline constexpr std::chrono::seconds download_timeout{600};

// Asks the manifest of `channel` (already normalized) on the site of the network
// environment, with the configured updater settings, a 30-second time-out and the
// component's own rule for what is newer. Gives the release with a 600-second download
// time-out, none when no newer release exists, or an error text: "bad url: ",
// "updater endpoints: ", "updater build: " or "update check: " followed by the cause.
// Blocks its caller for the check; retries nothing. Any thread.
[[nodiscard]] std::expected<std::optional<component::Release>, std::string> fetch_update(const shell::App& app,
                                                                                         std::string_view channel);

}  // namespace updater
