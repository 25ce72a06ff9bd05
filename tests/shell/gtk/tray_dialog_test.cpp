// The GTK backend's tray menu and message dialogs on a private X server, and its tray
// icon in a system tray.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>

#include "app_config/app_context.hpp"
#include "shell/gtk/gtk_harness.hpp"
#include "support/system_tray.hpp"

#include <gtk/gtkx.h>


namespace shell::gtk::testing {
namespace {

AppContext no_windows() {
    AppContext context;
    context.local_origin = "kelo://localhost";
    return context;
}

std::vector<std::string> labels_of(GtkMenu* menu) {
    std::vector<std::string> labels;
    GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
    for (GList* child = children; child; child = child->next) {
        labels.emplace_back(gtk_menu_item_get_label(GTK_MENU_ITEM(child->data)));
    }
    g_list_free(children);
    return labels;
}

// The tray icon "main", white, with the items "show" and "quit" and the tooltip "Kelowyn".
std::expected<void, std::string> create_main_tray(App app, MenuHandler on_menu_event) {
    auto show = app.create_menu_item("show", "Show Kelowyn");
    auto quit = app.create_menu_item("quit", "Quit");
    if (!show || !quit) return std::unexpected(std::string("no menu items"));
    TrayConfig tray;
    tray.id = "main";
    tray.icon_rgba = Bytes(16 * 16 * 4, 255);
    tray.icon_size = 16;
    tray.menu = {*show, *quit};
    tray.tooltip = "Kelowyn";
    tray.on_menu_event = std::move(on_menu_event);
    if (auto made = app.create_tray(std::move(tray)); !made) return std::unexpected(made.error());
    return {};
}

TEST(GtkTray, the_menu_shows_its_items_follows_their_texts_and_reports_a_choice) {
    auto chosen = std::make_shared<std::promise<std::string>>();
    Builder builder;
    builder.setup([chosen](App app) -> std::expected<void, std::string> {
        return create_main_tray(app, [chosen](App, const std::string& item) { chosen->set_value(item); });
    });
    GtkHarness harness(std::move(builder), no_windows());
    ASSERT_TRUE(harness.ready());
    App app = harness.app();
    ASSERT_TRUE(app.tray_by_id("main").has_value());
    harness.on_main([&] {
        GtkMenu* menu = harness.runtime().tray_menu("main");
        ASSERT_NE(menu, nullptr);
        EXPECT_EQ(labels_of(menu), (std::vector<std::string>{"Show Kelowyn", "Quit"}));
    });
    ASSERT_TRUE(MenuItem("quit", app.runtime()).set_text("Beenden").has_value());
    EXPECT_TRUE(app.tray_by_id("main")->set_tooltip("Kelowyn — idle").has_value());
    EXPECT_EQ(app.tray_by_id("nope"), std::nullopt);
    harness.on_main([&] {
        GtkMenu* menu = harness.runtime().tray_menu("main");
        EXPECT_EQ(labels_of(menu), (std::vector<std::string>{"Show Kelowyn", "Beenden"}));
        GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
        gtk_menu_item_activate(GTK_MENU_ITEM(g_list_nth_data(children, 1)));
        g_list_free(children);
    });
    auto future = chosen->get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(future.get(), "quit");
}

// Records the criticals of GLib, GDK and GTK (a call in a state the toolkit refuses) for
// as long as it lives.
class ToolkitCriticals {
public:
    ToolkitCriticals() {
        for (const char* domain : domains) {
            m_handlers.push_back(g_log_set_handler(
                domain, static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION),
                [](const gchar* in, GLogLevelFlags, const gchar* message, gpointer self) {
                    auto* criticals = static_cast<ToolkitCriticals*>(self);
                    std::lock_guard lock(criticals->m_mutex);
                    criticals->m_text += std::string(in ? in : "") + ": " + (message ? message : "") + "\n";
                },
                this));
        }
    }
    ~ToolkitCriticals() {
        for (std::size_t i = 0; i < m_handlers.size(); ++i) g_log_remove_handler(domains[i], m_handlers[i]);
    }
    ToolkitCriticals(const ToolkitCriticals&) = delete;
    ToolkitCriticals& operator=(const ToolkitCriticals&) = delete;

    // Each critical on a line of its own, with its domain.
    std::string text() const {
        std::lock_guard lock(m_mutex);
        return m_text;
    }

private:
    static constexpr const char* domains[] = {"GLib", "GLib-GObject", "GLib-GIO", "Gdk", "Gtk"};
    std::vector<guint> m_handlers;
    mutable std::mutex m_mutex;
    std::string m_text;
};

// The tray icon's window, the plug that a system tray takes in, once the tray has taken it
// in; null before. Main thread.
GtkWidget* embedded_tray_icon() {
    GtkWidget* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* window = windows; window && !found; window = window->next) {
        if (GTK_IS_PLUG(window->data) && gtk_plug_get_embedded(GTK_PLUG(window->data))) {
            found = GTK_WIDGET(window->data);
        }
    }
    g_list_free(windows);
    return found;
}

// With no StatusNotifier host on the desktop, the tray icon is an XEmbed icon, which a
// system tray takes in; a press on it opens the tray's menu.
TEST(GtkTray, a_system_tray_takes_the_icon_in_without_a_gtk_critical_and_a_press_opens_the_menu) {
    test_support::SystemTray system_tray(test_display());
    ASSERT_TRUE(system_tray.running()) << "trayer did not start (scripts/install-deps installs it): "
                                       << system_tray.log();
    ToolkitCriticals criticals;
    // Set when GTK has handled the tray's mapping of the icon's window, where the critical
    // came: GDK thaws the window's updates there, then GTK tells the window of it.
    auto mapped = std::make_shared<std::atomic<bool>>(false);
    auto hook = std::make_shared<std::pair<guint, gulong>>(0, 0);
    Builder builder;
    builder.setup([mapped, hook](App app) -> std::expected<void, std::string> {
        g_type_class_unref(g_type_class_ref(GTK_TYPE_WIDGET));
        hook->first = g_signal_lookup("map-event", GTK_TYPE_WIDGET);
        hook->second = g_signal_add_emission_hook(
            hook->first, 0,
            [](GSignalInvocationHint*, guint, const GValue* values, gpointer flag) -> gboolean {
                if (GTK_IS_PLUG(g_value_get_object(&values[0]))) {
                    (*static_cast<std::shared_ptr<std::atomic<bool>>*>(flag))->store(true);
                }
                return TRUE;
            },
            new std::shared_ptr<std::atomic<bool>>(mapped),
            [](gpointer flag) { delete static_cast<std::shared_ptr<std::atomic<bool>>*>(flag); });
        return create_main_tray(app, {});
    });
    GtkHarness harness(std::move(builder), no_windows());
    ASSERT_TRUE(harness.ready());
    // The hook goes before the application, whichever way the test ends.
    struct HookRemoval {
        GtkHarness& harness;
        std::pair<guint, gulong>& hook;
        ~HookRemoval() {
            if (hook.second != 0) harness.on_main([this] { g_signal_remove_emission_hook(hook.first, hook.second); });
        }
    } removal{harness, *hook};
    EXPECT_TRUE(harness.wait_until([&] { return embedded_tray_icon() && mapped->load(); }))
        << "the tray did not take the icon in: " << system_tray.log();
    EXPECT_EQ(criticals.text(), "");

    // A press of the first button on the icon, as GTK hands it to the icon. Made up rather
    // than typed through the X server: GTK would take the press's time as the user's last,
    // and later tests' windows, asking the X server for the focus with it, would not get it.
    harness.on_main([&] {
        GtkWidget* icon = embedded_tray_icon();
        ASSERT_NE(icon, nullptr);
        GdkEvent* press = gdk_event_new(GDK_BUTTON_PRESS);
        press->button.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(icon)));
        press->button.button = 1;
        press->button.time = GDK_CURRENT_TIME;
        gdk_event_set_device(press, gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(icon))));
        gtk_main_do_event(press);
        gdk_event_free(press);
    });
    EXPECT_TRUE(harness.wait_until([&] {
        GtkMenu* menu = harness.runtime().tray_menu("main");
        return menu && gtk_widget_get_mapped(GTK_WIDGET(menu));
    })) << "the press did not open the menu";
    harness.on_main([&] {
        if (GtkMenu* menu = harness.runtime().tray_menu("main")) gtk_menu_popdown(menu);
    });
    EXPECT_EQ(criticals.text(), "");
}

TEST(GtkDialog, a_message_dialog_shows_its_text_and_returns_once_dismissed) {
    GtkHarness harness(Builder{}, no_windows());
    ASSERT_TRUE(harness.ready());
    App app = harness.app();
    auto shown = std::async(std::launch::async,
                            [app] { app.message_dialog("Kelowyn", "Port 19720 is taken.", DialogKind::Error); });
    // The dialog runs a loop of its own on the main thread, in which the harness's
    // tasks still run.
    GtkMessageDialog* dialog = nullptr;
    ASSERT_TRUE(harness.wait_until([&] {
        GList* windows = gtk_window_list_toplevels();
        for (GList* window = windows; window; window = window->next) {
            if (GTK_IS_MESSAGE_DIALOG(window->data) && gtk_widget_get_visible(GTK_WIDGET(window->data))) {
                dialog = GTK_MESSAGE_DIALOG(window->data);
            }
        }
        g_list_free(windows);
        return dialog != nullptr;
    }));
    EXPECT_EQ(shown.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    harness.on_main([&] {
        EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "Kelowyn");
        gchar* text = nullptr;
        GtkMessageType type = GTK_MESSAGE_OTHER;
        g_object_get(dialog, "text", &text, "message-type", &type, nullptr);
        EXPECT_STREQ(text, "Port 19720 is taken.");
        EXPECT_EQ(type, GTK_MESSAGE_ERROR);
        g_free(text);
        gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    });
    EXPECT_EQ(shown.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

}  // namespace
}  // namespace shell::gtk::testing
