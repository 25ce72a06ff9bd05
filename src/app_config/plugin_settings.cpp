/*
 * Supplies the plugin settings, the asset-protocol scope and the deployment values fixed at build
 * time. The three accessors wrap macros that must be defined or compilation stops, and
 * plugin_settings() combines two of them, through update_manifest_url(), into the updater's entry.
 */
#include "app_config/plugin_settings.hpp"

// Set by the build (CMake cache variables of the same names).
#ifndef KELO_DOWNLOAD_SITE_GLOBAL
#error "KELO_DOWNLOAD_SITE_GLOBAL must be defined by the build"
#endif
#ifndef KELO_DOWNLOAD_SITE_CN
#error "KELO_DOWNLOAD_SITE_CN must be defined by the build"
#endif
#ifndef KELO_UPDATE_PUBKEY
#error "KELO_UPDATE_PUBKEY must be defined by the build"
#endif

namespace app_config {

std::string_view global_download_site() { return KELO_DOWNLOAD_SITE_GLOBAL; }
std::string_view cn_download_site() { return KELO_DOWNLOAD_SITE_CN; }
std::string_view update_public_key() { return KELO_UPDATE_PUBKEY; }

// The fixed path brings its own leading slash, so a site ending in one would give a double slash.
// Neither argument is checked or escaped.
std::string update_manifest_url(std::string_view site, std::string_view channel) {
    return std::string(site) + "/downloads/kelowyn/update/" + std::string(channel) + ".json";
}

shell::AssetProtocolConfig asset_protocol_config() {
    // Both patterns are needed: the first names the folder itself, the second what lies below it.
    return shell::AssetProtocolConfig{
        .scope = shell::PathScopeConfig{.allow = {"$APPCACHE", "$APPCACHE/**"}, .deny = {}, .require_literal_leading_dot = {}},
        .enable = false,
    };
}

PluginSettings plugin_settings() {
    using base::Json;
    // Members of each object are inserted in key order, the order the plugins expect.
    PluginSettings plugins;
    plugins.emplace("deep-link", Json{{"desktop", Json{{"schemes", Json::array({"kelo-pair"})}}}});
    plugins.emplace("opener", Json{{"requireLiteralLeadingDot", false}});
    plugins.emplace("shell", Json{{"open", true}});
    // The sole endpoint is the global site's "stable" manifest; the other site plays no part in
    // this table.
    plugins.emplace("updater",
                    Json{{"dangerousInsecureTransportProtocol", true},
                         {"endpoints", Json::array({update_manifest_url(global_download_site(), "stable")})},
                         {"pubkey", std::string(update_public_key())}});
    return plugins;
}

}  // namespace app_config
