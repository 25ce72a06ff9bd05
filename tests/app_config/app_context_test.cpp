/*
 * Generates the application context from the embedded web assets and checks it section by section:
 * identity, main window, security, build, bundle, package, icon and plugins. Most tests share one
 * context, built once by the GeneratedContext fixture. The main window's boolean settings are
 * instead run as a table of member pointers, each case generating its own context from an empty
 * asset table. A few tests compare parts of the context with each other or with the embedded
 * table, so those values have to change together.
 */
#include "app_config/app_context.hpp"

#include <gtest/gtest.h>

#include "support/loaded_libraries.hpp"

#include <algorithm>
#include <array>
#include <set>

namespace {

using shell::AppContext;
using shell::WindowConfig;

// Gives its tests one read-only context, since generating it afresh for each of them would repeat
// the same work.
class GeneratedContext : public testing::Test {
protected:
    static const AppContext& context() {
        // The lambda runs once, at the first call. If generation fails, the error is recorded as a
        // failure of the test that happened to come first, and a default context takes its place,
        // so later tests fail on its values instead of reading a missing result.
        static const AppContext built = [] {
            auto result = app_config::generate_context(app_config::web_ui_assets());
            if (!result) ADD_FAILURE() << result.error();
            return result.value_or(AppContext{});
        }();
        return built;
    }
    // Index 0 is enough because a test below requires exactly one window; at() throws if there is
    // none.
    static const WindowConfig& main_window() { return context().windows.at(0); }
};

TEST_F(GeneratedContext, names_the_product_kelowyn_at_version_1_4_0) {
    EXPECT_EQ(context().product_name, "Kelowyn");
    EXPECT_EQ(context().version, "1.4.0");
    EXPECT_FALSE(context().main_binary_name.has_value());
}

// Two of the dots belong to ".kelowyn.desktop", so asking for three means at least two labels
// before the product: "a.b.kelowyn.desktop" passes and "b.kelowyn.desktop" does not. Only
// lower-case letters, digits, dots and dashes may appear.
TEST_F(GeneratedContext, identifier_is_a_reverse_domain_then_the_product_then_desktop) {
    const std::string& id = context().identifier;
    EXPECT_TRUE(id.ends_with(".kelowyn.desktop")) << id;
    EXPECT_GE(std::count(id.begin(), id.end(), '.'), 3) << id;
    EXPECT_TRUE(std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
    })) << id;
}

// The exact comparison of floating-point sizes is sound because whole numbers such as 960 and 700
// have exact double values.
TEST_F(GeneratedContext, defines_exactly_one_window_the_hidden_centred_main_window) {
    ASSERT_EQ(context().windows.size(), 1u);
    const auto& w = main_window();
    EXPECT_EQ(w.label, "main");
    EXPECT_EQ(w.url, "index.html");
    EXPECT_EQ(w.title, "Kelowyn");
    EXPECT_EQ(w.width, 960.0);
    EXPECT_EQ(w.height, 700.0);
    EXPECT_TRUE(w.center);
    EXPECT_FALSE(w.visible);
    EXPECT_TRUE(w.create);
}

// An unset maximum is an empty optional, not a zero. The position is left unset too, so the
// configuration gives no coordinates beside the centring flag checked above.
TEST_F(GeneratedContext, main_window_resizes_down_to_600_by_400_and_has_no_maximum) {
    const auto& w = main_window();
    EXPECT_TRUE(w.resizable);
    EXPECT_EQ(w.min_width, 600.0);
    EXPECT_EQ(w.min_height, 400.0);
    EXPECT_FALSE(w.max_width.has_value());
    EXPECT_FALSE(w.max_height.has_value());
    EXPECT_FALSE(w.x.has_value());
    EXPECT_FALSE(w.y.has_value());
}

TEST_F(GeneratedContext, main_window_is_never_throttled_and_uses_the_https_form_of_its_scheme) {
    EXPECT_EQ(main_window().background_throttling, shell::BackgroundThrottling::Disabled);
    EXPECT_TRUE(main_window().use_https_scheme);
    EXPECT_EQ(main_window().title_bar_style, shell::TitleBarStyle::Visible);
    EXPECT_EQ(main_window().scroll_bar_style, shell::ScrollBarStyle::Default);
}

// One boolean setting of the window. The key doubles as the name of the test case, so it must be
// unique and hold only letters, digits or underscores.
struct Switch {
    const char* key;
    // A pointer to a member lets one test body read whichever field the case names.
    bool WindowConfig::*member;
    bool value;
};

class MainWindowSwitch : public testing::TestWithParam<Switch> {};

// The empty asset table shows that generating the context does not depend on any page being
// embedded, and that the window settings are the same without them.
TEST_P(MainWindowSwitch, has_its_fixed_value) {
    auto context = app_config::generate_context(shell::EmbeddedAssetTable{});
    ASSERT_TRUE(context.has_value());
    EXPECT_EQ(context->windows.at(0).*(GetParam().member), GetParam().value) << GetParam().key;
}

// The first ten switches are on and the other fifteen off. The flags for center, visible, create,
// resizable and the https scheme are left to the tests above. A new boolean setting has to be
// added here by hand; nothing notices a missing one.
INSTANTIATE_TEST_SUITE_P(
    Keys, MainWindowSwitch,
    testing::Values(Switch{"maximizable", &WindowConfig::maximizable, true},
                    Switch{"minimizable", &WindowConfig::minimizable, true},
                    Switch{"closable", &WindowConfig::closable, true}, Switch{"focus", &WindowConfig::focus, true},
                    Switch{"focusable", &WindowConfig::focusable, true},
                    Switch{"decorations", &WindowConfig::decorations, true},
                    Switch{"shadow", &WindowConfig::shadow, true},
                    Switch{"dragDropEnabled", &WindowConfig::drag_drop_enabled, true},
                    Switch{"allowLinkPreview", &WindowConfig::allow_link_preview, true},
                    Switch{"generalAutofillEnabled", &WindowConfig::general_autofill_enabled, true},
                    Switch{"fullscreen", &WindowConfig::fullscreen, false},
                    Switch{"maximized", &WindowConfig::maximized, false},
                    Switch{"transparent", &WindowConfig::transparent, false},
                    Switch{"alwaysOnTop", &WindowConfig::always_on_top, false},
                    Switch{"alwaysOnBottom", &WindowConfig::always_on_bottom, false},
                    Switch{"visibleOnAllWorkspaces", &WindowConfig::visible_on_all_workspaces, false},
                    Switch{"contentProtected", &WindowConfig::content_protected, false},
                    Switch{"skipTaskbar", &WindowConfig::skip_taskbar, false},
                    Switch{"hiddenTitle", &WindowConfig::hidden_title, false},
                    Switch{"acceptFirstMouse", &WindowConfig::accept_first_mouse, false},
                    Switch{"incognito", &WindowConfig::incognito, false},
                    Switch{"zoomHotkeysEnabled", &WindowConfig::zoom_hotkeys_enabled, false},
                    Switch{"browserExtensionsEnabled", &WindowConfig::browser_extensions_enabled, false},
                    Switch{"javascriptDisabled", &WindowConfig::javascript_disabled, false},
                    Switch{"disableInputAccessoryView", &WindowConfig::disable_input_accessory_view, false}),
    [](const testing::TestParamInfo<Switch>& param) { return std::string(param.param.key); });

TEST_F(GeneratedContext, main_window_leaves_every_optional_key_unset) {
    const auto& w = main_window();
    // This asks whether a value is present, not what it is: an optional that holds false still
    // counts as set. All the keys share one expectation, so a failure does not say which of them
    // was set.
    EXPECT_FALSE(w.theme || w.devtools || w.user_agent || w.background_color || w.window_effects ||
                 w.prevent_overflow || w.traffic_light_position || w.parent || w.proxy_url || w.data_directory ||
                 w.data_store_identifier || w.additional_browser_args || w.window_classname ||
                 w.tabbing_identifier || w.activity_name || w.created_by_activity_name ||
                 w.requested_by_scene_identifier);
}

// The hashes are held by the asset table, not by the security section, which is why they exist
// while both policies are unset.
TEST_F(GeneratedContext, pages_get_no_content_security_policy_although_script_hashes_are_carried) {
    EXPECT_FALSE(context().security.csp.has_value());
    EXPECT_FALSE(context().security.dev_csp.has_value());
    EXPECT_FALSE(context().assets.script_hashes_for_page("/index.html").empty());
}

TEST_F(GeneratedContext, security_section_is_brownfield_with_no_capabilities_or_headers) {
    const auto& s = context().security;
    EXPECT_EQ(s.pattern, "brownfield");
    EXPECT_FALSE(s.freeze_prototype);
    EXPECT_FALSE(s.dangerous_disable_asset_csp_modification);
    EXPECT_TRUE(s.capabilities.empty());
    EXPECT_FALSE(s.headers.has_value());
}

TEST_F(GeneratedContext, pages_find_no_global_scripting_object_and_private_interfaces_are_on) {
    EXPECT_FALSE(context().with_global_object);
    EXPECT_TRUE(context().macos_private_api);
    EXPECT_FALSE(context().enable_gtk_app_id);
    EXPECT_FALSE(context().tray_icon.has_value());
    EXPECT_FALSE(context().app_icon.has_value());
    EXPECT_TRUE(context().plugin_page_scripts.empty());
}

// The text ends in a slash because the path is "/", and the port is a number of its own.
// frontend_dist stays the relative path as written.
TEST_F(GeneratedContext, development_server_address_is_kept_parsed) {
    const auto& url = context().build.dev_url;
    EXPECT_EQ(url.text, "http://localhost:1420/");
    EXPECT_EQ(url.scheme, "http");
    EXPECT_EQ(url.host, "localhost");
    EXPECT_EQ(url.port, 1420);
    EXPECT_EQ(url.path, "/");
    EXPECT_EQ(context().build.frontend_dist, "../dist");
}

// Every start-up generates the context; it must not bring in the HTTP library, whose
// chain of dependencies costs more to load than the rest of start-up.
TEST_F(GeneratedContext, development_server_address_is_parsed_without_loading_the_http_library) {
    // Reading the parsed host first makes sure the context has been generated. Without it, this
    // test run alone would look for the library before the parsing had happened and prove nothing.
    ASSERT_EQ(context().build.dev_url.host, "localhost");
    EXPECT_FALSE(test_support::library_is_loaded("libcurl.so"));
}

// The comparison covers order as well as content, so moving an icon in the list fails.
TEST_F(GeneratedContext, bundle_lists_the_five_icons_in_order) {
    EXPECT_EQ(context().bundle.icons,
              (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                        "icons/icon.icns", "icons/icon.ico"}));
}

TEST_F(GeneratedContext, running_version_is_exactly_1_4_0_without_pre_release_or_build) {
    const auto& package = context().package;
    EXPECT_EQ(package.version.major, 1u);
    EXPECT_EQ(package.version.minor, 4u);
    EXPECT_EQ(package.version.patch, 0u);
    EXPECT_TRUE(package.version.pre_release.empty());
    EXPECT_TRUE(package.version.build.empty());
    // Ties the numeric version to the text one, so raising only one of them fails here.
    EXPECT_EQ(base::to_string(package.version), context().version);
}

TEST_F(GeneratedContext, package_information_names_the_platform) {
    const auto& package = context().package;
    EXPECT_EQ(package.name, "Kelowyn");
    EXPECT_EQ(package.description, "Kelowyn - AI Agent Platform");
    EXPECT_EQ(package.short_name, "kelo");
    EXPECT_FALSE(package.authors.empty());
}

// Four bytes per pixel give 32 * 32 * 4 = 4096. The size is asserted first because the loops below
// step through the bytes in fours.
TEST_F(GeneratedContext, default_window_icon_is_32_by_32_opaque_rgba) {
    const auto& icon = context().default_window_icon;
    EXPECT_EQ(icon.width, 32u);
    EXPECT_EQ(icon.height, 32u);
    ASSERT_EQ(icon.rgba.size(), 4096u);
    // Starts at 3 and steps by 4 to visit just the alpha bytes; dividing the index by 4 gives the
    // pixel number for the message.
    for (std::size_t i = 3; i < icon.rgba.size(); i += 4) ASSERT_EQ(icon.rgba[i], 255) << "pixel " << i / 4;
    // It is a picture, not a flat fill.
    std::set<std::array<std::uint8_t, 3>> colours;
    // Collects the distinct red, green and blue triples. Alpha is left out because it was just
    // shown to be 255 everywhere.
    for (std::size_t i = 0; i < icon.rgba.size(); i += 4) colours.insert({icon.rgba[i], icon.rgba[i + 1], icon.rgba[i + 2]});
    EXPECT_GT(colours.size(), 2u);
}

TEST_F(GeneratedContext, keeps_the_embedded_table_it_was_given_and_the_plugin_settings) {
    // Compares addresses, not contents: the context must refer to the embedded entries themselves,
    // and a second call to web_ui_assets() must lead to the same storage.
    EXPECT_EQ(context().assets.entries().data(), app_config::web_ui_assets().entries().data());
    EXPECT_EQ(context().plugins.size(), 4u);
}

}  // namespace
