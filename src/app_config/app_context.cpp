/*
 * Assembles the constant configuration the shell starts from. generate_context() fills one
 * AppContext from the string constants, the window and security helpers, plugin_settings() and
 * access_rules(), and draws the default icon in memory rather than loading it. The helpers share
 * no mutable state, so each can be changed on its own. Two constants are parsed on the way, the
 * development address and the version; if either is refused, the caller gets an error text and no
 * context.
 */
#include "app_config/app_context.hpp"

#include "app_config/access_rules.hpp"
#include "app_config/plugin_settings.hpp"
#include "shell/url.hpp"

#include <algorithm>
#include <cmath>

namespace app_config {

using namespace shell;

namespace {

constexpr std::string_view product_name = "Kelowyn";
constexpr std::string_view version_text = "1.4.0";
// Has to be a URL that shell::parse_url accepts, because generate_context() parses it in every
// build, development or not, and fails if it is refused.
constexpr std::string_view dev_url = "http://localhost:1420/";
constexpr std::string_view local_origin = "kelo://localhost";
constexpr std::string_view local_http_host = "kelo.localhost";

// The label has to stay in step with access_rules(), whose entries list "main" among the windows
// that may call commands. Designated initializers must follow the order in which WindowConfig
// declares its fields, so a new field goes in at its declared place.
WindowConfig main_window() {
    return WindowConfig{
        .label = "main",
        .url = "index.html",
        .title = std::string(product_name),
        .width = 960,
        .height = 700,
        .min_width = 600,
        .min_height = 400,
        .max_width = std::nullopt,
        .max_height = std::nullopt,
        .x = std::nullopt,
        .y = std::nullopt,
        .center = true,
        // The program shows the window itself once set-up has restored its placement.
        .visible = false,
        .create = true,
        .resizable = true,
        .maximizable = true,
        .minimizable = true,
        .closable = true,
        .focus = true,
        .fullscreen = false,
        .maximized = false,
        .focusable = true,
        .decorations = true,
        .shadow = true,
        .drag_drop_enabled = true,
        .allow_link_preview = true,
        .general_autofill_enabled = true,
        .transparent = false,
        .always_on_top = false,
        .always_on_bottom = false,
        .visible_on_all_workspaces = false,
        .content_protected = false,
        .skip_taskbar = false,
        .hidden_title = false,
        .accept_first_mouse = false,
        .incognito = false,
        .zoom_hotkeys_enabled = false,
        .browser_extensions_enabled = false,
        .javascript_disabled = false,
        .disable_input_accessory_view = false,
        .use_https_scheme = true,
        // The hidden main window keeps its page running: the sidecar's state and the
        // voice events must reach it while it sits in the tray.
        .background_throttling = BackgroundThrottling::Disabled,
        .title_bar_style = TitleBarStyle::Visible,
        .scroll_bar_style = ScrollBarStyle::Default,
        .theme = std::nullopt,
        .devtools = std::nullopt,
        .user_agent = std::nullopt,
        .background_color = std::nullopt,
        .window_effects = std::nullopt,
        .prevent_overflow = std::nullopt,
        .traffic_light_position = std::nullopt,
        .parent = std::nullopt,
        .proxy_url = std::nullopt,
        .data_directory = std::nullopt,
        .data_store_identifier = std::nullopt,
        .additional_browser_args = std::nullopt,
        .window_classname = std::nullopt,
        .tabbing_identifier = std::nullopt,
        .activity_name = std::nullopt,
        .created_by_activity_name = std::nullopt,
        .requested_by_scene_identifier = std::nullopt,
    };
}

// The capability list stays empty here; the command grants travel separately, in the context's
// access_rules. The asset protocol's scope and switch come from asset_protocol_config(), next to
// the plugin settings.
SecurityConfig security() {
    return SecurityConfig{
        .csp = std::nullopt,
        .dev_csp = std::nullopt,
        .freeze_prototype = false,
        .dangerous_disable_asset_csp_modification = false,
        .asset_protocol = asset_protocol_config(),
        .pattern = "brownfield",
        .capabilities = {},
        .headers = std::nullopt,
    };
}

// The development server's address, read by the shell's own parser: start-up has no other
// use for an HTTP library.
std::expected<ParsedUrl, std::string> parse_dev_url(std::string_view text) {
    // The text kept is the parser's serialization (href), not the input. For the constant above
    // this gives scheme "http", host "localhost", port 1420 and path "/". A URL without a host
    // yields an empty host string instead of an error.
    auto url = shell::parse_url(text);
    if (!url) return std::unexpected(std::move(url.error()));
    return ParsedUrl{
        .text = std::move(url->href),
        .scheme = std::move(url->scheme),
        .host = std::move(url->host).value_or(""),
        .port = url->port,
        .path = std::move(url->path),
    };
}

// A light "K" on a dark square, every pixel opaque. The strokes are soft-edged by
// blending the two colours, never by transparency.
Icon default_window_icon() {
    constexpr std::uint32_t size = 32;
    constexpr double background[3] = {30, 42, 58};
    constexpr double foreground[3] = {232, 238, 246};
    struct Segment {
        double x0, y0, x1, y1;
    };
    // Stroke centre lines as x0, y0, x1, y1 in pixels, with y growing downwards: the stem, the
    // upper arm and the leg. The leg starts half a pixel below the arm's centre line, within its
    // width, so the two join without a gap. No stroke may have zero length, since the projection
    // below divides by the squared length.
    constexpr Segment strokes[] = {{11, 7, 11, 25}, {11, 17, 21, 7}, {14.5, 14, 22, 25}};
    constexpr double half_width = 1.6;

    Icon icon{size, size, std::vector<std::uint8_t>(std::size_t{size} * size * 4)};
    for (std::uint32_t row = 0; row < size; ++row) {
        for (std::uint32_t col = 0; col < size; ++col) {
            // Distances are measured from the pixel's centre, hence the half-pixel offset.
            const double px = col + 0.5;
            const double py = row + 0.5;
            double distance = 1e9;
            for (const auto& s : strokes) {
                const double dx = s.x1 - s.x0, dy = s.y1 - s.y0;
                // Projects the centre onto the stroke's line; the clamp keeps the nearest point
                // between the two ends, which rounds the stroke ends. For column 12, row 10 the
                // centre is (12.5, 10.5): on the stem t is 63/324, the nearest point (11, 10.5)
                // and the distance 1.5, less than to the arm or the leg.
                const double t = std::clamp(((px - s.x0) * dx + (py - s.y0) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
                distance = std::min(distance, std::hypot(px - (s.x0 + t * dx), py - (s.y0 + t * dy)));
            }
            // Full cover up to 1.1 pixels from a centre line, none from 2.1, and a linear ramp
            // between. The distance 1.5 gives 1.6 + 0.5 - 1.5 = 0.6.
            const double cover = std::clamp(half_width + 0.5 - distance, 0.0, 1.0);
            std::uint8_t* pixel = &icon.rgba[(std::size_t{row} * size + col) * 4];
            // With cover between 0 and 1 each channel stays between its two colours, so the
            // rounded value fits a byte. A cover of 0.6 gives 151, 160, 171.
            for (int c = 0; c < 3; ++c)
                pixel[c] = static_cast<std::uint8_t>(std::lround(background[c] + (foreground[c] - background[c]) * cover));
            pixel[3] = 255;
        }
    }
    return icon;
}

}  // namespace

std::expected<AppContext, std::string> generate_context(EmbeddedAssetTable assets) {
    AppContext context;
    context.local_origin = std::string(local_origin);
    context.local_http_host = std::string(local_http_host);
    context.product_name = std::string(product_name);
    context.version = std::string(version_text);
    context.identifier = std::string(identifier);
    context.main_binary_name = std::nullopt;

    context.windows = {main_window()};
    context.security = security();
    context.tray_icon = std::nullopt;
    context.macos_private_api = true;
    context.with_global_object = false;
    context.enable_gtk_app_id = false;

    // Parsed into a local first, so that a refusal returns before the build settings are touched;
    // the prefix tells the caller which constant was bad.
    auto dev = parse_dev_url(dev_url);
    if (!dev) return std::unexpected("development server address: " + dev.error());
    context.build.dev_url = std::move(*dev);
#ifdef KELO_DEV_BUILD
    // The build flag changes only this mode; the address above is filled in either way.
    context.build.dev_server = shell::DevServer::Local;
#else
    context.build.dev_server = shell::DevServer::Remote;
#endif
    context.build.frontend_dist = "../dist";

    context.bundle.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                            "icons/icon.ico"};

    context.plugins = plugin_settings();
    context.assets = assets;

    // Parsed from the same text as context.version, so the string and the structured package
    // version cannot drift apart.
    auto version = base::parse_semver(version_text);
    if (!version) return std::unexpected("package version: " + version.error());
    context.package = PackageInfo{
        .name = std::string(product_name),
        .version = std::move(*version),
        .authors = "Kelowyn Team",
        .description = "Kelowyn - AI Agent Platform",
        .short_name = "kelo",
    };
    context.default_window_icon = default_window_icon();
    context.app_icon = std::nullopt;
    context.plugin_page_scripts = {};
    context.access_rules = access_rules();
    return context;
}

}  // namespace app_config
