// The GTK backend's tray menu and message dialogs on a private X server.

#include <gtest/gtest.h>

#include <future>

#include "app_config/app_context.hpp"
#include "shell/gtk/gtk_harness.hpp"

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

TEST(GtkTray, the_menu_shows_its_items_follows_their_texts_and_reports_a_choice) {
    auto chosen = std::make_shared<std::promise<std::string>>();
    Builder builder;
    builder.setup([chosen](App app) -> std::expected<void, std::string> {
        auto show = app.create_menu_item("show", "Show Kelowyn");
        auto quit = app.create_menu_item("quit", "Quit");
        if (!show || !quit) return std::unexpected(std::string("no menu items"));
        TrayConfig tray;
        tray.id = "main";
        tray.icon_rgba = Bytes(16 * 16 * 4, 255);
        tray.icon_size = 16;
        tray.menu = {*show, *quit};
        tray.tooltip = "Kelowyn";
        tray.on_menu_event = [chosen](App, const std::string& item) { chosen->set_value(item); };
        if (auto made = app.create_tray(std::move(tray)); !made) return std::unexpected(made.error());
        return {};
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
