// Menu items, the application menu and the tray icons through Ayatana AppIndicator.

#include <filesystem>

#include "shell/gtk/gtk_runtime.hpp"

namespace shell::gtk {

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
    AppIndicator* indicator = app_indicator_new(("kelo-" + config.id).c_str(), path.c_str(),
                                                APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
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
