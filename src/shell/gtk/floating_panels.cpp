// The notch's floating panel on GTK: an undecorated window that stays above the others,
// never takes the focus, stays off the task bar and, when asked, lets clicks through.
// Panel frames come in the window system's bottom-left coordinates of the primary
// monitor and are turned into GTK's top-left ones here.

#include "shell/floating_panel.hpp"
#include "shell/gtk/backend.hpp"
#include "shell/gtk/gtk_runtime.hpp"

namespace shell::gtk {

namespace {

// The height of the primary monitor, against which bottom-left frames are turned over.
int primary_height() {
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
    if (!monitor && display && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return 0;
    GdkRectangle area;
    gdk_monitor_get_geometry(monitor, &area);
    return area.y + area.height;
}

class GtkFloatingPanels final : public FloatingPanels {
public:
    explicit GtkFloatingPanels(App app) : m_app(std::move(app)) {}

    std::expected<Window, std::string> build(const App& app, const PanelOptions& options) override {
        if (!m_app.is_main_thread()) return std::unexpected(std::string(panel_thread_error));
        WindowConfig config = options.window;
        // A panel is made hidden and unfocusable from the start, so that mapping it never
        // moves the focus.
        config.focus = false;
        config.focusable = false;
        config.decorations = false;
        config.always_on_top = true;
        config.skip_taskbar = true;
        config.transparent = config.transparent || options.transparent;
        const bool visible = config.visible;
        config.visible = false;
        auto window = app.create_window(config);
        if (!window) return std::unexpected(window.error());
        NativeWindow* native = native_of(*window);
        if (!native) return std::unexpected("Failed to get NSWindow: window not found");
        gtk_window_set_skip_pager_hint(native->window, TRUE);
        gtk_window_set_type_hint(native->window, GDK_WINDOW_TYPE_HINT_NOTIFICATION);
        if (options.ignores_mouse_events) {
            if (auto ignored = window->set_cursor_events(CursorEvents::Ignore); !ignored) {
                return std::unexpected(ignored.error());
            }
        }
        m_panels.insert(window->label());
        if (visible) {
            if (auto shown = order_front_regardless(*window); !shown) return std::unexpected(shown.error());
        }
        return *window;
    }

    std::expected<PanelFrame, std::string> frame(const Window& window) const override {
        auto native = check(window);
        if (!native) return std::unexpected(native.error());
        int x = 0, y = 0, width = 0, height = 0;
        gtk_window_get_position((*native)->window, &x, &y);
        gtk_window_get_size((*native)->window, &width, &height);
        return PanelFrame{static_cast<double>(x), static_cast<double>(primary_height() - y - height),
                          static_cast<double>(width), static_cast<double>(height)};
    }

    std::expected<void, std::string> set_frame(const Window& window, const PanelFrame& frame) override {
        auto native = check(window);
        if (!native) return std::unexpected(native.error());
        const int width = std::max(1, static_cast<int>(std::lround(frame.width)));
        const int height = std::max(1, static_cast<int>(std::lround(frame.height)));
        const int top = primary_height() - static_cast<int>(std::lround(frame.y)) - height;
        // A fixed size: the panel is never resized by the user, and GTK keeps the size asked.
        gtk_widget_set_size_request(GTK_WIDGET((*native)->window), width, height);
        gtk_window_resize((*native)->window, width, height);
        gtk_window_move((*native)->window, static_cast<int>(std::lround(frame.x)), top);
        gtk_widget_queue_draw(GTK_WIDGET((*native)->window));
        return {};
    }

    std::expected<void, std::string> order_front_regardless(const Window& window) override {
        auto native = check(window);
        if (!native) return std::unexpected(native.error());
        // Shown without gtk_window_present, which would ask for the focus.
        gtk_widget_show(GTK_WIDGET((*native)->window));
        if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET((*native)->window))) gdk_window_raise(gdk);
        return {};
    }

    std::expected<void, std::string> order_out(const Window& window) override {
        auto native = check(window);
        if (!native) return std::unexpected(native.error());
        gtk_widget_hide(GTK_WIDGET((*native)->window));
        return {};
    }

private:
    NativeWindow* native_of(const Window& window) const {
        auto runtime = std::dynamic_pointer_cast<GtkRuntime>(m_app.runtime());
        return runtime ? runtime->native(window.label()) : nullptr;
    }

    std::expected<NativeWindow*, std::string> check(const Window& window) const {
        if (!m_app.is_main_thread()) return std::unexpected(std::string(panel_thread_error));
        NativeWindow* native = native_of(window);
        if (!native) return std::unexpected(std::string("window not found"));
        if (!m_panels.contains(window.label())) return std::unexpected("`" + window.label() + "` is not a panel");
        return native;
    }

    App m_app;
    std::set<std::string> m_panels;  // main thread only
};

}  // namespace

Plugin floating_panel_plugin() {
    Plugin plugin = plugin_named("floating-panel");
    plugin.setup = [](App app) -> std::expected<void, std::string> {
        app.manage<FloatingPanels>(std::make_shared<GtkFloatingPanels>(app));
        return {};
    };
    return plugin;
}

}  // namespace shell::gtk
