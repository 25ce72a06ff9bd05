// Menu items, the application menu and the tray icons through Ayatana AppIndicator.

#include <libayatana-appindicator/app-indicator-enum-types.h>

#include <filesystem>

#include "shell/gtk/gtk_runtime.hpp"

namespace shell::gtk {

namespace {

// The tray icon is an AppIndicator of a type of ours, whose one difference is the icon it
// falls back to. Where the desktop has no StatusNotifier host, AppIndicator shows a
// GtkStatusIcon instead, the XEmbed icon that a system tray such as trayer takes in. Its
// own fallback makes the status icon, which GTK realizes at once and offers to the tray,
// and only then names it (gtk_status_icon_set_name): GTK can name only an unrealized
// window, so it hides, unrealizes and shows the icon again, making a second window while
// the tray is still taking in the first, and when the tray maps that one GDK logs
// "Gdk-CRITICAL ... gdk_window_thaw_toplevel_updates: assertion ... failed" (at every
// start of the host). This fallback makes the icon whole at once, with its image and title
// and without a name (which only some trays use, to sort icons), so that the tray takes in
// one window only. Like AppIndicator's, it follows the indicator's status, icon and title
// and opens the indicator's menu on a click; it leaves out the scrolling, middle click and
// attention icon, which the shell does not use.
struct TrayIndicator {
    AppIndicator parent;
};
struct TrayIndicatorClass {
    AppIndicatorClass parent_class;
};

G_GNUC_BEGIN_IGNORE_DEPRECATIONS  // GtkStatusIcon and gtk_menu_popup, as AppIndicator uses them

void show_tray_menu(GtkStatusIcon* icon, guint button, guint32 time, AppIndicator* indicator) {
    GtkMenu* menu = app_indicator_get_menu(indicator);
    if (!menu) return;
    gtk_menu_popup(menu, nullptr, nullptr, gtk_status_icon_position_menu, icon, button, time);
}

void on_status_icon_activate(GtkStatusIcon* icon, gpointer indicator) {
    show_tray_menu(icon, 1, gtk_get_current_event_time(), APP_INDICATOR(indicator));
}

void on_status_icon_popup_menu(GtkStatusIcon* icon, guint button, guint time, gpointer indicator) {
    show_tray_menu(icon, button, time, APP_INDICATOR(indicator));
}

void on_indicator_status(AppIndicator* indicator, const gchar*, gpointer icon) {
    const bool shown = app_indicator_get_status(indicator) != APP_INDICATOR_STATUS_PASSIVE;
    gtk_status_icon_set_visible(GTK_STATUS_ICON(icon), shown);
}

void on_indicator_icon(AppIndicator* indicator, gpointer icon) {
    gtk_status_icon_set_from_file(GTK_STATUS_ICON(icon), app_indicator_get_icon(indicator));
}

void on_indicator_title(GObject* indicator, GParamSpec*, gpointer icon) {
    const char* title = app_indicator_get_title(APP_INDICATOR(indicator));
    gtk_status_icon_set_title(GTK_STATUS_ICON(icon), title ? title : "");
}

GtkStatusIcon* fall_back_to_status_icon(AppIndicator* indicator) {
    // The indicator's icon is the image's file.
    GtkStatusIcon* icon = gtk_status_icon_new_from_file(app_indicator_get_icon(indicator));
    if (const char* title = app_indicator_get_title(indicator)) gtk_status_icon_set_title(icon, title);
    if (app_indicator_get_status(indicator) == APP_INDICATOR_STATUS_PASSIVE) gtk_status_icon_set_visible(icon, FALSE);
    g_signal_connect(indicator, APP_INDICATOR_SIGNAL_NEW_STATUS, G_CALLBACK(on_indicator_status), icon);
    g_signal_connect(indicator, APP_INDICATOR_SIGNAL_NEW_ICON, G_CALLBACK(on_indicator_icon), icon);
    g_signal_connect(indicator, "notify::title", G_CALLBACK(on_indicator_title), icon);
    g_signal_connect(icon, "activate", G_CALLBACK(on_status_icon_activate), indicator);
    g_signal_connect(icon, "popup-menu", G_CALLBACK(on_status_icon_popup_menu), indicator);
    return icon;
}

// When a StatusNotifier host appears after all, or the indicator goes.
void drop_status_icon(AppIndicator* indicator, GtkStatusIcon* icon) {
    g_signal_handlers_disconnect_by_data(indicator, icon);
    g_signal_handlers_disconnect_by_data(icon, indicator);
    gtk_status_icon_set_visible(icon, FALSE);
    g_object_unref(icon);
}

G_GNUC_END_IGNORE_DEPRECATIONS

GType tray_indicator_type() {
    static const GType type = g_type_register_static_simple(
        APP_INDICATOR_TYPE, "KeloTrayIndicator", sizeof(TrayIndicatorClass),
        [](gpointer type_class, gpointer) {
            auto* indicator_class = static_cast<AppIndicatorClass*>(type_class);
            indicator_class->fallback = fall_back_to_status_icon;
            indicator_class->unfallback = drop_status_icon;
        },
        sizeof(TrayIndicator), nullptr, static_cast<GTypeFlags>(0));
    return type;
}

// As app_indicator_new makes one, of our type.
AppIndicator* new_tray_indicator(const std::string& id, const std::string& icon_path) {
    auto* categories = static_cast<GEnumClass*>(g_type_class_ref(APP_INDICATOR_TYPE_INDICATOR_CATEGORY));
    const GEnumValue* category = g_enum_get_value(categories, APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    auto* indicator = APP_INDICATOR(g_object_new(tray_indicator_type(), "id", id.c_str(), "category",
                                                 category ? category->value_nick : nullptr, "icon-name",
                                                 icon_path.c_str(), nullptr));
    g_type_class_unref(categories);
    return indicator;
}

}  // namespace

std::expected<void, std::string> GtkRuntime::create_menu_item(const std::string& id, const std::string& text) {
    m_menu_items[id] = text;
    return {};
}

std::expected<void, std::string> GtkRuntime::set_menu_item_text(const std::string& id, const std::string& text) {
    auto it = m_menu_items.find(id);
    if (it == m_menu_items.end()) return std::unexpected(std::string("menu item not found"));
    it->second = text;
    for (GtkMenuItem* item : m_menu_widgets[id]) gtk_menu_item_set_label(item, text.c_str());
    return {};
}

std::expected<std::string, std::string> GtkRuntime::menu_item_text(const std::string& id) const {
    auto it = m_menu_items.find(id);
    if (it == m_menu_items.end()) return std::unexpected(std::string("menu item not found"));
    return it->second;
}

std::optional<AppMenu> GtkRuntime::application_menu() const { return m_application_menu; }

std::expected<void, std::string> GtkRuntime::set_application_menu(std::optional<AppMenu> menu) {
    m_application_menu = std::move(menu);
    return {};
}

void GtkRuntime::drop_tray(Tray& tray) {
    g_object_unref(tray.indicator);
    gtk_widget_destroy(GTK_WIDGET(tray.menu));
    // The reference taken when the menu was made.
    g_object_unref(tray.menu);
}

void GtkRuntime::on_menu_item_activate(GtkMenuItem* item, gpointer data) {
    auto* runtime = static_cast<GtkRuntime*>(data);
    const char* tray = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "kelo-tray"));
    const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "kelo-item"));
    if (!tray || !id) return;
    (void)runtime->post([runtime, tray_id = std::string(tray), item_id = std::string(id)] {
        runtime->deliver_menu_event(tray_id, item_id);
    });
}

std::expected<void, std::string> GtkRuntime::create_tray(const TrayConfig& config) {
    if (m_scratch.empty()) return std::unexpected(std::string("no folder for the tray icon"));
    const auto side = static_cast<int>(config.icon_size);
    if (side <= 0 || config.icon_rgba.size() != static_cast<std::size_t>(side) * side * 4) {
        return std::unexpected(std::string("the tray icon is not a square RGBA image"));
    }
    // AppIndicator takes icons by file, so the image is written out once per tray.
    const std::filesystem::path path = m_scratch / ("tray-" + std::to_string(m_trays.size()) + ".png");
    GBytes* pixels = g_bytes_new(config.icon_rgba.data(), config.icon_rgba.size());
    GdkPixbuf* image = gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, side, side, side * 4);
    g_bytes_unref(pixels);
    GError* error = nullptr;
    const bool saved = gdk_pixbuf_save(image, path.c_str(), "png", &error, nullptr);
    g_object_unref(image);
    if (!saved) {
        std::string text = error ? error->message : "cannot write the tray icon";
        g_clear_error(&error);
        return std::unexpected(std::move(text));
    }

    GtkMenu* menu = GTK_MENU(gtk_menu_new());
    g_object_ref_sink(menu);
    for (const auto& entry : config.menu) {
        auto text = m_menu_items.find(entry.id());
        GtkWidget* item = gtk_menu_item_new_with_label(text == m_menu_items.end() ? "" : text->second.c_str());
        g_object_set_data_full(G_OBJECT(item), "kelo-tray", g_strdup(config.id.c_str()), g_free);
        g_object_set_data_full(G_OBJECT(item), "kelo-item", g_strdup(entry.id().c_str()), g_free);
        g_signal_connect(item, "activate", G_CALLBACK(on_menu_item_activate), this);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
        gtk_widget_show(item);
        m_menu_widgets[entry.id()].push_back(GTK_MENU_ITEM(item));
    }
    if (auto old = m_trays.find(config.id); old != m_trays.end()) {
        drop_tray(old->second);
        m_trays.erase(old);
    }
    AppIndicator* indicator = new_tray_indicator("kelo-" + config.id, path.string());
    app_indicator_set_menu(indicator, menu);
    // AppIndicator shows a title where other trays show a tooltip.
    if (config.tooltip) app_indicator_set_title(indicator, config.tooltip->c_str());
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    m_trays[config.id] = Tray{indicator, menu, path.string(), config.tooltip};
    return {};
}

bool GtkRuntime::has_tray(const std::string& id) const { return m_trays.contains(id); }

GtkMenu* GtkRuntime::tray_menu(const std::string& id) const {
    auto it = m_trays.find(id);
    return it == m_trays.end() ? nullptr : it->second.menu;
}

std::expected<void, std::string> GtkRuntime::set_tray_tooltip(const std::string& id,
                                                              std::optional<std::string> tooltip) {
    auto it = m_trays.find(id);
    if (it == m_trays.end()) return std::unexpected(std::string("tray icon not found"));
    app_indicator_set_title(it->second.indicator, tooltip ? tooltip->c_str() : "");
    it->second.tooltip = std::move(tooltip);
    return {};
}

std::expected<void, std::string> GtkRuntime::set_tray_visible(const std::string& id, bool visible) {
    auto it = m_trays.find(id);
    if (it == m_trays.end()) return std::unexpected(std::string("tray icon not found"));
    app_indicator_set_status(it->second.indicator,
                             visible ? APP_INDICATOR_STATUS_ACTIVE : APP_INDICATOR_STATUS_PASSIVE);
    return {};
}
}  // namespace shell::gtk
