#pragma once
// The settings of the shell's plugins: each plugin finds its entry under its registered
// name when start-up registers it. Only the plugins read them; the program never does.

#include <string>
#include <string_view>
#include <unordered_map>

#include "shell/context.hpp"

namespace app_config {

using shell::PluginSettings;

// The entries "deep-link", "opener", "shell" and "updater"; every other plugin runs with
// its own defaults.
PluginSettings plugin_settings();

// The asset-protocol settings: the scheme serves the application cache folder.
shell::AssetProtocolConfig asset_protocol_config();

// Deployment settings, chosen when the program is configured for a build.
// The download sites are base URLs ("https://" and a host, no path).
std::string_view global_download_site();
std::string_view cn_download_site();
// The release signing key: base64 of a whole minisign public-key file (152 characters).
std::string_view update_public_key();

// The update manifest of `channel` on `site`: site + "/downloads/kelowyn/update/" + channel + ".json".
std::string update_manifest_url(std::string_view site, std::string_view channel);

}  // namespace app_config
