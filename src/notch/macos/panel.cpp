/*
 * Describes, builds and operates the overlay panel through the shell's floating panels.
 * panel_frame turns a geometry into a frame, which sizes the panel when it is built and places it
 * when set_frame moves it, so both agree. Moving, showing and hiding first go through
 * panels_on_main_thread, and errors go back to the caller as strings.
 */
#include "notch/macos/macos.hpp"

#include <algorithm>

namespace notch::macos {

namespace {

// Above the status bar (25), below pop-up menus (101).
constexpr std::int64_t overlay_level = 27;
// Borderless (0) plus non-activating panel (1 << 7).
constexpr std::uint64_t overlay_style_mask = 128;
// Can join all spaces (1), stationary (16), ignores cycle (64), full-screen auxiliary
// (256), can join all applications (1 << 18).
constexpr std::uint64_t overlay_collection_behaviour = 0x40151;

using Panels = std::expected<std::shared_ptr<shell::FloatingPanels>, std::string>;

// Missing floating panels become an error here, so that callers can dereference the pointer once
// they have tested the result.
Panels panels_of(const shell::App& app) {
    auto panels = app.try_state<shell::FloatingPanels>();
    if (!panels) return std::unexpected(std::string("the shell has no floating panels"));
    return panels;
}

// The panels for an operation on the built panel, which only the main thread may do.
Panels panels_on_main_thread(const shell::App& app) {
    if (!app.is_main_thread()) return std::unexpected(std::string(main_thread_error));
    return panels_of(app);
}

}  // namespace

shell::PanelClass notch_overlay_panel() {
    shell::PanelClass panel_class;
    panel_class.name = "NotchOverlayPanel";
    panel_class.can_become_key_window = false;
    panel_class.can_become_main_window = false;
    panel_class.hides_on_deactivate = false;
    panel_class.is_floating_panel = true;
    panel_class.tracking_events = shell::TrackingEvents::ToDelegate;
    return panel_class;
}

shell::PanelFrame panel_frame(const NotchGeometry& g) {
    // A notch 200 wide gives 440, raised to 480; one 300 wide gives 540. On a screen 1512 by 982
    // with its left at 0 and its top at 982, the panel 480 wide lies at x 516, y 622 and is 360
    // high.
    const double width = std::min(g.screen_width, std::max(g.notch_width + 240, 480.0));
    const double height = std::min(g.screen_height, 360.0);
    // Frames are given by their bottom-left corner, so the top edge lies on the screen's.
    return shell::PanelFrame{g.screen_left_x + (g.screen_width - width) * 0.5, g.screen_top_y - height, width, height};
}

shell::PanelOptions panel_options(const NotchGeometry& geometry) {
    const shell::PanelFrame frame = panel_frame(geometry);
    shell::PanelOptions options;
    shell::WindowConfig& window = options.window;
    // The overlay code finds the panel by this label, and hide_notch_window accepts only a window
    // that bears it.
    window.label = "notch";
    window.url = "index.html?window=notch";
    window.title = "";
    window.width = frame.width;
    window.height = frame.height;
    window.resizable = false;
    // Built unseen: present shows the panel later, after refreshing its frame.
    window.visible = false;
    window.transparent = true;
    window.decorations = false;
    window.focus = false;
    // The page must keep working while the panel is hidden, because late partial transcripts still
    // reach it without showing the panel again.
    window.background_throttling = shell::BackgroundThrottling::Disabled;
    options.panel_class = notch_overlay_panel();
    options.level = overlay_level;
    options.style_mask = overlay_style_mask;
    options.collection_behaviour = overlay_collection_behaviour;
    options.has_shadow = false;
    options.hides_on_deactivate = false;
    options.ignores_mouse_events = true;
    options.transparent = true;
    options.activation = shell::ActivationWhileBuilding::Prohibited;
    return options;
}

std::expected<void, std::string> create_panel(const shell::App& app, const NotchGeometry& geometry) {
    auto panels = panels_of(app);
    if (!panels) return std::unexpected(panels.error());
    auto built = (*panels)->build(app, panel_options(geometry));
    if (!built) return std::unexpected(built.error());
    return {};
}

std::expected<void, std::string> set_frame(const shell::App& app, const shell::Window& window,
                                           const NotchGeometry& geometry) {
    auto panels = panels_on_main_thread(app);
    if (!panels) return std::unexpected(panels.error());
    const shell::PanelFrame wanted = panel_frame(geometry);
    auto current = (*panels)->frame(window);
    if (!current) return std::unexpected(current.error());
    // Each new presentation refreshes the frame through here, so an unchanged geometry must not
    // move the panel again.
    if (*current == wanted) return {};
    return (*panels)->set_frame(window, wanted);
}

std::expected<void, std::string> show(const shell::App& app, const shell::Window& window) {
    auto panels = panels_on_main_thread(app);
    if (!panels) return std::unexpected(panels.error());
    return (*panels)->order_front_regardless(window);
}

std::expected<void, std::string> hide(const shell::App& app, const shell::Window& window) {
    auto panels = panels_on_main_thread(app);
    if (!panels) return std::unexpected(panels.error());
    // dismiss calls this while holding NotchState's mutex, so nothing run from here on the same
    // thread may lock that mutex again.
    return (*panels)->order_out(window);
}

}  // namespace notch::macos
