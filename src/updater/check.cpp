/*
 * Asks a download site for a newer release on the given channel. fetch_update picks the site from
 * the user's config.json, builds the manifest address, points the configured updater at it and
 * runs the check. Problems with the setting fall back to the global site, while updater failures
 * come back as text that begins with the failed step.
 */
#include "updater/check.hpp"

#include <cstdlib>

#include "app_config/plugin_settings.hpp"
#include "base/files.hpp"
#include "base/json.hpp"
#include "base/paths.hpp"
#include "updater/plugin_check.hpp"

namespace updater {

namespace {

// The directory whose "config.json" says which download site serves this user. Unlike
// the job file's, it always has an answer: without a home the relative ".kelo" serves.
std::filesystem::path network_config_dir() {
    // The variable names the directory itself, with no ".kelo" added: "/data" leads to
    // "/data/config.json", whereas a home directory leads to ".kelo/config.json" below it.
    if (const char* home = std::getenv("KELO_HOME_DIR")) return std::filesystem::path(home);
    if (auto home = base::home_dir()) return *home / ".kelo";
    return std::filesystem::path(".kelo");
}

}  // namespace

Deployment Deployment::configured() {
    return Deployment{std::string(app_config::global_download_site()), std::string(app_config::cn_download_site()),
                      std::nullopt};
}

Deployment deployment_of(const shell::App& app) {
    // A Deployment held in the app's state takes precedence over the configured sites.
    if (auto managed = app.try_state<Deployment>()) return *managed;
    return Deployment::configured();
}

// Returns one of two constants. A missing file, invalid JSON, a root that is not an object, an
// absent or non-string key and an unknown value all give network_global, so callers need no error
// path.
std::string read_network_environment() {
    const auto text = base::read_text_file(network_config_dir() / "config.json");
    if (!text) return std::string(network_global);
    // Written by other programs, which read it as ordinary JSON: a repeated key keeps its
    // later value there, so it does here.
    const auto json = base::parse_json_strict(*text, base::OuterDuplicateKeys::KeepLaterAtAnyDepth);
    if (!json || !json->is_object()) return std::string(network_global);
    const auto found = json->find("networkEnvironment");
    if (found == json->end() || !found->is_string()) return std::string(network_global);
    const auto& value = found->get_ref<const std::string&>();
    if (value == network_cn) return std::string(network_cn);
    return std::string(network_global);
}

std::expected<std::optional<component::Release>, std::string> fetch_update(const shell::App& app,
                                                                           std::string_view channel) {
    // Must stay a named local, because site below is a reference into it. The setting is read on
    // each call, so an edited config.json counts from the next check.
    const Deployment deployment = deployment_of(app);
    const std::string& site = read_network_environment() == network_cn ? deployment.cn_site : deployment.global_site;
    const std::string address = app_config::update_manifest_url(site, channel);

    auto builder = configured_updater(app);
    if (!builder) return std::unexpected("updater build: " + builder.error());
    builder->timeout(check_timeout);
    auto url = component::parse_url(address);
    if (!url) return std::unexpected("bad url: " + url.error());
    if (auto set = builder->endpoints({std::move(*url)}); !set) return std::unexpected("updater endpoints: " + set.error());
    auto updater = builder->build();
    if (!updater) return std::unexpected("updater build: " + updater.error());
    auto found = updater->check();
    if (!found) return std::unexpected("update check: " + found.error());
    // An empty optional is a success that means no update. A release that was found gets its own,
    // separate limit, since check_timeout was set for the check.
    if (*found) (*found)->timeout = download_timeout;
    return found;
}

}  // namespace updater
