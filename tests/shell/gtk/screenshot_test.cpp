// The main window on a private X server shows the stand-in user interface as stored in
// data/main_window.png, within a tolerance for font rendering. KELO_UPDATE_SCREENSHOTS=1
// stores what the window shows instead (after a change of the pages, say).

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "app_config/app_context.hpp"
#include "shell/gtk/gtk_harness.hpp"

namespace shell::gtk::testing {
namespace {

// Pixels whose channels differ by more than this count as different.
constexpr int channel_tolerance = 40;
// The share of different pixels the comparison allows.
constexpr double different_share = 0.01;

struct Comparison {
    bool same_size = false;
    double share = 1.0;
};

Comparison compare(GdkPixbuf* shown, GdkPixbuf* stored) {
    const int width = gdk_pixbuf_get_width(shown), height = gdk_pixbuf_get_height(shown);
    if (width != gdk_pixbuf_get_width(stored) || height != gdk_pixbuf_get_height(stored)) return {};
    const int a_channels = gdk_pixbuf_get_n_channels(shown), b_channels = gdk_pixbuf_get_n_channels(stored);
    const guchar* a = gdk_pixbuf_read_pixels(shown);
    const guchar* b = gdk_pixbuf_read_pixels(stored);
    const int a_stride = gdk_pixbuf_get_rowstride(shown), b_stride = gdk_pixbuf_get_rowstride(stored);
    long different = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < 3; ++c) {
                const int d = a[y * a_stride + x * a_channels + c] - b[y * b_stride + x * b_channels + c];
                if (d > channel_tolerance || d < -channel_tolerance) {
                    ++different;
                    break;
                }
            }
        }
    }
    return {true, static_cast<double>(different) / (static_cast<double>(width) * height)};
}

TEST(Screenshot, the_main_window_renders_the_stand_in_user_interface) {
    auto context = app_config::generate_context(app_config::web_ui_assets());
    ASSERT_TRUE(context.has_value());
    std::erase_if(context->windows, [](const WindowConfig& window) { return window.label != "main"; });
    WindowConfig& main = context->windows.at(0);
    main.visible = true;
    main.center = false;
    main.x = 0;
    main.y = 0;
    main.width = 640;
    main.height = 420;
    main.decorations = false;

    auto answered = std::make_shared<std::atomic<bool>>(false);
    Builder builder;
    builder.invoke_handler([answered](App, InvokeRequest& request) {
        if (request.command == "get_sidecar_status") {
            request.resolver.resolve(
                Json{{"running", true}, {"updateInstallInProgress", false}, {"watchdogRunning", true}});
            return true;
        }
        if (request.command == "get_desktop_config") {
            request.resolver.resolve(Json{{"theme", "light"}, {"language", "en"}});
            *answered = true;
            return true;
        }
        return false;
    });
    GtkHarness harness(std::move(builder), std::move(*context));
    ASSERT_TRUE(harness.ready());

    const std::filesystem::path stored_path = std::filesystem::path(KELO_GTK_TEST_DATA) / "main_window.png";
    const bool update = std::getenv("KELO_UPDATE_SCREENSHOTS") != nullptr;
    GdkPixbuf* stored = update ? nullptr : gdk_pixbuf_new_from_file(stored_path.c_str(), nullptr);
    ASSERT_TRUE(update || stored) << "no stored screenshot at " << stored_path;

    GdkPixbuf* shown = nullptr;
    Comparison last;
    int unchanged = 0;
    auto grab = [&] {
        if (!*answered) return false;
        GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(harness.runtime().native("main")->window));
        if (!window || !gdk_window_is_viewable(window)) return false;
        GdkPixbuf* previous = shown;
        // What the screen shows where the window is: the web view paints through the
        // compositor of its own process, not into the GTK window's own surface.
        int x = 0, y = 0;
        gdk_window_get_origin(window, &x, &y);
        shown = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), x, y, gdk_window_get_width(window),
                                           gdk_window_get_height(window));
        if (update) {
            // What is stored is a picture that stayed the same over several grabs.
            const bool same = previous && shown && compare(shown, previous).share == 0.0;
            unchanged = same ? unchanged + 1 : 0;
        }
        if (previous) g_object_unref(previous);
        if (!shown) return false;
        if (update) return unchanged >= 10;
        last = compare(shown, stored);
        return last.same_size && last.share <= different_share;
    };
    // The page paints in the web process's own time: the window is grabbed until it
    // shows what was stored, or until the time is up.
    const bool matched = harness.wait_until(grab);
    ASSERT_NE(shown, nullptr);
    if (update) {
        ASSERT_TRUE(gdk_pixbuf_save(shown, stored_path.c_str(), "png", nullptr, nullptr));
    } else if (!matched) {
        const auto seen = std::filesystem::temp_directory_path() / "kelo_main_window_shown.png";
        gdk_pixbuf_save(shown, seen.c_str(), "png", nullptr, nullptr);
        ADD_FAILURE() << "the window differs from " << stored_path << " (same size: " << last.same_size
                      << ", different pixels: " << last.share * 100 << "%); it showed " << seen;
    }
    g_object_unref(shown);
    if (stored) g_object_unref(stored);
}

}  // namespace
}  // namespace shell::gtk::testing
