// Monitors as GDK reports them, in physical pixels of the desktop.

#include <cmath>

#include "shell/gtk/gtk_runtime.hpp"

namespace shell::gtk {

namespace {

Monitor monitor_of(GdkMonitor* monitor) {
    const double scale = gdk_monitor_get_scale_factor(monitor);
    auto rect = [scale](const GdkRectangle& area) {
        auto physical = [scale](int logical) { return static_cast<std::int32_t>(std::lround(logical * scale)); };
        return PhysicalRect{{physical(area.x), physical(area.y)},
                            {static_cast<std::uint32_t>(physical(area.width)),
                             static_cast<std::uint32_t>(physical(area.height))}};
    };
    GdkRectangle area;
    gdk_monitor_get_geometry(monitor, &area);
    // The work area leaves out the panels and docks the desktop reserves.
    GdkRectangle work;
    gdk_monitor_get_workarea(monitor, &work);
    const char* model = gdk_monitor_get_model(monitor);
    Monitor made;
    made.name = model ? model : "";
    const PhysicalRect whole = rect(area);
    made.position = whole.position;
    made.size = whole.size;
    made.scale_factor = scale;
    made.work_area = rect(work);
    return made;
}

// The monitor whose area holds the point (x, y) in logical desktop coordinates, or the
// first one when none does; null when the display has none.
GdkMonitor* monitor_at(GdkDisplay* display, int x, int y) {
    const int count = gdk_display_get_n_monitors(display);
    for (int i = 0; i < count; ++i) {
        GdkMonitor* monitor = gdk_display_get_monitor(display, i);
        GdkRectangle area;
        gdk_monitor_get_geometry(monitor, &area);
        if (x >= area.x && x < area.x + area.width && y >= area.y && y < area.y + area.height) return monitor;
    }
    return count > 0 ? gdk_display_get_monitor(display, 0) : nullptr;
}

}  // namespace

std::expected<std::vector<Monitor>, std::string> GtkRuntime::available_monitors() const {
    GdkDisplay* display = gdk_display_get_default();
    std::vector<Monitor> monitors;
    for (int i = 0, count = gdk_display_get_n_monitors(display); i < count; ++i) {
        monitors.push_back(monitor_of(gdk_display_get_monitor(display, i)));
    }
    return monitors;
}

std::expected<std::optional<Monitor>, std::string> GtkRuntime::primary_monitor() const {
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* primary = gdk_display_get_primary_monitor(display);
    // X servers without RandR's primary output name none; the first one stands in.
    if (!primary && gdk_display_get_n_monitors(display) > 0) primary = gdk_display_get_monitor(display, 0);
    if (!primary) return std::optional<Monitor>{};
    return std::optional<Monitor>{monitor_of(primary)};
}

std::expected<std::optional<Monitor>, std::string> GtkRuntime::window_monitor(const std::string& label) const {
    const NativeWindow* w = find(label);
    if (!w) return std::unexpected(std::string("window not found"));
    int x = 0, y = 0;
    frame_origin(*w, &x, &y);
    GdkMonitor* monitor = monitor_at(gtk_widget_get_display(GTK_WIDGET(w->window)), x, y);
    if (!monitor) return std::optional<Monitor>{};
    return std::optional<Monitor>{monitor_of(monitor)};
}

}  // namespace shell::gtk
