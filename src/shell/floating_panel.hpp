#pragma once
// Floating panels: web-view windows turned into native panels that float above other
// windows without taking the focus or activating the application (overlays such as the
// dictation display under the camera housing).
//
// A backend supplies the component through its floating-panel plugin, whose set-up
// registers it as the managed state FloatingPanels; the program finds it with
// app.try_state<shell::FloatingPanels>() (null when the backend has none).
//
// Threads: every method is main-thread work and refuses elsewhere with
// "floating panels require the main thread", changing nothing. Callers that must keep
// another rule off the main thread check before they call.

#include <cstdint>
#include <expected>
#include <string>

#include "shell/context.hpp"
#include "shell/shell.hpp"

namespace shell {

inline constexpr std::string_view panel_thread_error = "floating panels require the main thread";

// A panel's frame in the window system's global screen space: points, origin at the
// bottom-left corner of the primary screen, y growing upward; (x, y) is the frame's
// bottom-left corner.
struct PanelFrame {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool operator==(const PanelFrame&) const = default;
};

// Whether the panel's own mouse-tracking events (entered, exited, moved, cursor update)
// go on to its delegate when the delegate answers them, or are dropped.
enum class TrackingEvents { ToDelegate, Dropped };

// The program's panel class, registered with the window system once, at first use, by
// its name. Its answers hold for the class and for each of its instances.
struct PanelClass {
    std::string name;
    bool can_become_key_window = false;
    bool can_become_main_window = false;
    bool hides_on_deactivate = false;
    bool is_floating_panel = true;
    TrackingEvents tracking_events = TrackingEvents::ToDelegate;
};

// The application's activation policy, as the window system knows it.
enum class ActivationPolicy { Regular, Accessory, Prohibited };

// What the application may do while the panel is built: stay as it is, or be kept from
// activating by switching its activation policy to Prohibited and back afterwards.
enum class ActivationWhileBuilding { Unchanged, Prohibited };

struct PanelOptions {
    // The web-view window the panel is made from.
    WindowConfig window;
    PanelClass panel_class;
    std::int64_t level = 0;
    // The window system's style-mask and collection-behaviour bits, as numbers.
    std::uint64_t style_mask = 0;
    std::uint64_t collection_behaviour = 0;
    bool has_shadow = true;
    bool hides_on_deactivate = true;
    bool ignores_mouse_events = false;
    // A clear background colour and no opaque drawing.
    bool transparent = false;
    ActivationWhileBuilding activation = ActivationWhileBuilding::Unchanged;
};

class FloatingPanels {
public:
    virtual ~FloatingPanels() = default;

    // Builds the web-view window of `options.window` through `app`, switches its native
    // window to `options.panel_class` in place (the window keeps its identity, stops
    // hiding on deactivation, becomes a floating panel, and its content follows the
    // panel's size), then applies the other options. Fails with the shell's error when
    // the window cannot be built, "Failed to get NSWindow: " and the shell's text when
    // it has no native window, or "Failed to retain panel".
    [[nodiscard]] virtual std::expected<Window, std::string> build(const App& app, const PanelOptions& options) = 0;

    // The panel's current frame; the shell's error when `window` is not a panel.
    [[nodiscard]] virtual std::expected<PanelFrame, std::string> frame(const Window& window) const = 0;
    // Moves and resizes the panel and redraws it.
    [[nodiscard]] virtual std::expected<void, std::string> set_frame(const Window& window, const PanelFrame& frame) = 0;
    // Brings the panel to the front without activating the application or taking the
    // focus, and shows it.
    [[nodiscard]] virtual std::expected<void, std::string> order_front_regardless(const Window& window) = 0;
    // Takes the panel off the screen.
    [[nodiscard]] virtual std::expected<void, std::string> order_out(const Window& window) = 0;
};

}  // namespace shell
