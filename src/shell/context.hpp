#pragma once
// What the shell builds an application from: the windows, the security settings, the
// embedded pages, the plugins' settings and the access rules. The application fills it
// in once; the shell only reads it.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/json.hpp"
#include "base/semver.hpp"
#include "shell/access_rules.hpp"
#include "shell/embedded_assets.hpp"
#include "shell/file_access.hpp"
#include "shell/types.hpp"

namespace shell {

enum class TitleBarStyle { Visible, Transparent, Overlay };
enum class ScrollBarStyle { Default };
// What the shell may do to a window's web content while it is hidden or in the background.
enum class BackgroundThrottling { Disabled, Suspend, Throttle };
enum class Theme { Light, Dark };

struct Color {
    std::uint8_t r = 0, g = 0, b = 0, a = 255;
};

// Logical units: points, as the window system lays out its desktop. A monitor's
// logical origin is its physical position divided by its own scale factor.
struct LogicalPosition {
    double x = 0;
    double y = 0;
};

struct LogicalSize {
    double width = 0;
    double height = 0;
};

// One window definition: the keys of the shell's window definitions. Every key is set
// explicitly by generate_context, so nothing depends on a particular shell's defaults;
// an unset optional means the shell leaves that aspect alone.
struct WindowConfig {
    std::string label;
    std::string url;  // a path inside the application's own pages, or an absolute URL
    std::string title;
    double width = 800;
    double height = 600;
    std::optional<double> min_width;
    std::optional<double> min_height;
    std::optional<double> max_width;
    std::optional<double> max_height;
    std::optional<double> x;
    std::optional<double> y;
    bool center = false;
    bool visible = true;
    bool create = true;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool focus = true;
    bool fullscreen = false;
    bool maximized = false;
    bool focusable = true;
    bool decorations = true;
    bool shadow = true;
    bool drag_drop_enabled = true;
    bool allow_link_preview = true;
    bool general_autofill_enabled = true;
    bool transparent = false;
    bool always_on_top = false;
    bool always_on_bottom = false;
    bool visible_on_all_workspaces = false;
    bool content_protected = false;
    bool skip_taskbar = false;
    bool hidden_title = false;
    bool accept_first_mouse = false;
    bool incognito = false;
    bool zoom_hotkeys_enabled = false;
    bool browser_extensions_enabled = false;
    bool javascript_disabled = false;
    bool disable_input_accessory_view = false;
    // An http-style origin for the shell's own scheme is made "https".
    bool use_https_scheme = false;
    BackgroundThrottling background_throttling = BackgroundThrottling::Suspend;
    TitleBarStyle title_bar_style = TitleBarStyle::Visible;
    ScrollBarStyle scroll_bar_style = ScrollBarStyle::Default;
    std::optional<Theme> theme;
    std::optional<bool> devtools;
    std::optional<std::string> user_agent;
    std::optional<Color> background_color;
    std::optional<std::vector<std::string>> window_effects;
    std::optional<bool> prevent_overflow;
    std::optional<LogicalPosition> traffic_light_position;
    std::optional<std::string> parent;  // label of the parent window
    std::optional<std::string> proxy_url;
    std::optional<std::string> data_directory;
    std::optional<std::array<std::uint8_t, 16>> data_store_identifier;
    std::optional<std::string> additional_browser_args;
    std::optional<std::string> window_classname;
    std::optional<std::string> tabbing_identifier;
    std::optional<std::string> activity_name;
    std::optional<std::string> created_by_activity_name;
    std::optional<std::string> requested_by_scene_identifier;
};

struct SecurityConfig {
    std::optional<std::string> csp;      // none: the shell sets no policy on the pages
    std::optional<std::string> dev_csp;  // none in development builds either
    bool freeze_prototype = false;
    bool dangerous_disable_asset_csp_modification = false;
    AssetProtocolConfig asset_protocol;
    std::string pattern;                    // "brownfield": pages post to the core without an isolation frame
    std::vector<std::string> capabilities;  // none: every grant is compiled into the access rules
    std::optional<std::vector<std::pair<std::string, std::string>>> headers;  // none
};

// A URL taken apart once, when the context is built.
struct ParsedUrl {
    std::string text;  // the normalised whole
    std::string scheme;
    std::string host;
    std::optional<std::uint16_t> port;
    std::string path;
};

// Whether pages served by the development server count as the application's own. Only
// development builds load pages from there.
enum class DevServer { Local, Remote };

struct BuildConfig {
    ParsedUrl dev_url;         // the development server; the packaged program never loads from it
    DevServer dev_server = DevServer::Remote;
    std::string frontend_dist;  // the pages folder whose files the embedded table holds
};

struct BundleConfig {
    std::vector<std::string> icons;
};

struct PackageInfo {
    std::string name;
    base::SemVer version;
    std::string authors;
    std::string description;
    std::string short_name;
};

// An image as 8-bit RGBA pixels, rows from the top.
struct Icon {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;
};

struct AppContext {
    // The origin of the application's own pages, served from the embedded asset table
    // ("scheme://host", no trailing "/"). Only pages of this origin count as the
    // application's own (and, in development builds, those of the development server).
    std::string local_origin;
    // The host name under which the shell also serves those pages over http and https,
    // for web views that load their own content only through those schemes.
    std::string local_http_host;
    std::string product_name;
    std::string version;
    std::string identifier;
    std::optional<std::string> main_binary_name;  // none: the shell's default
    std::vector<WindowConfig> windows;
    SecurityConfig security;
    std::optional<Icon> tray_icon;  // none: the tray is made at run time
    bool macos_private_api = false;
    bool with_global_object = false;  // a global scripting object of the shell in every page
    bool enable_gtk_app_id = false;
    BuildConfig build;
    BundleConfig bundle;
    PluginSettings plugins;
    EmbeddedAssetTable assets;
    PackageInfo package;
    Icon default_window_icon;
    std::optional<Icon> app_icon;                 // none
    std::vector<std::string> plugin_page_scripts;  // none: no plugin adds a script to every page
    // Which shell commands each window may call (and the file-system and opener scopes).
    // Absent only in contexts that tests make by hand; the shell then lets the
    // application's own pages call everything.
    std::optional<AccessRules> access_rules;
};

// The address a window of `url` loads: an absolute address as it is, a path of the
// application's own pages below `local_origin`.
inline std::string page_url(const std::string& local_origin, const std::string& url) {
    if (url.find("://") != std::string::npos) return url;
    return local_origin + "/" + (url.starts_with("/") ? url.substr(1) : url);
}

}  // namespace shell
