// Files dragged from another window onto a web view, as the user drags them: XTest holds
// the pointer's button down on a drag source offering the files as text/uri-list and
// moves it onto the host's window. What the drop grants is what the headless backend's
// drop grants: the files, and only they, join the asset scope.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "shell/gtk/gtk_harness.hpp"
#include "support/process_fixtures.hpp"
#include "support/temp_dir.hpp"

// Xlib's macros last.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace shell::gtk::testing {
namespace {

namespace fs = std::filesystem;

// The host's window, undecorated, 400 x 300 at (300, 100); the drag source sits at (20, 100).
AppContext drop_target() {
    AppContext context = blank_main_window({{300, 100}, {400, 300}});
    context.windows.front().decorations = false;
    return context;
}

// What the drag went through, as GTK tells it on the main thread.
struct DragProgress {
    std::atomic<bool> entered{false};
    std::atomic<bool> pressed{false};
    std::atomic<bool> begun{false};
    GdkDragContext* context = nullptr;  // the source's, from the drag's beginning; main thread
    std::atomic<bool> over_target{false};
    std::atomic<bool> data_fetched{false};
    std::atomic<bool> ended{false};
};

class RealFileDrop : public ::testing::Test {
protected:
    RealFileDrop() {
        auto** uris = g_new0(gchar*, 3);
        uris[0] = g_filename_to_uri((m_dir / "dropped one.txt").c_str(), nullptr, nullptr);
        uris[1] = g_filename_to_uri((m_dir / "dropped-two.txt").c_str(), nullptr, nullptr);
        m_uris.reset(uris);
    }
    void SetUp() override {
        m_harness = std::make_unique<GtkHarness>(Builder{}, drop_target());
        ASSERT_TRUE(m_harness->ready());
        for (const char* name : {"dropped one.txt", "dropped-two.txt", "left beside.txt"}) {
            test_support::write_file(m_dir / name, name);
        }
        m_harness->on_main([&] { make_source(); });
        m_x = XOpenDisplay(test_display().c_str());
        ASSERT_NE(m_x, nullptr);
        ASSERT_TRUE(m_harness->wait_until([&] {
            return gtk_widget_get_mapped(m_source) &&
                   gtk_widget_get_mapped(GTK_WIDGET(m_harness->runtime().native("main")->window));
        }));
    }
    void TearDown() override {
        if (m_x) {
            // A failed test must not leave the button held for the next one.
            XTestFakeButtonEvent(m_x, 1, False, CurrentTime);
            XCloseDisplay(m_x);
        }
        if (m_source) m_harness->on_main([&] { gtk_widget_destroy(m_source); });
        m_harness.reset();
    }

    // A window of 100 x 100 at (20, 100) that the user drags the first two files from.
    void make_source() {
        m_source = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_decorated(GTK_WINDOW(m_source), FALSE);
        gtk_window_move(GTK_WINDOW(m_source), 20, 100);
        gtk_window_set_default_size(GTK_WINDOW(m_source), 100, 100);
        GtkWidget* area = gtk_event_box_new();
        gtk_container_add(GTK_CONTAINER(m_source), area);
        GtkTargetEntry uri_list{const_cast<gchar*>("text/uri-list"), 0, 0};
        gtk_drag_source_set(area, GDK_BUTTON1_MASK, &uri_list, 1, GDK_ACTION_COPY);
        gtk_widget_add_events(area, GDK_ENTER_NOTIFY_MASK);
        g_signal_connect(area, "enter-notify-event",
                         G_CALLBACK(+[](GtkWidget*, GdkEventCrossing*, gpointer progress) {
                             static_cast<DragProgress*>(progress)->entered = true;
                             return FALSE;
                         }),
                         &m_progress);
        g_signal_connect(area, "button-press-event",
                         G_CALLBACK(+[](GtkWidget*, GdkEventButton*, gpointer progress) {
                             static_cast<DragProgress*>(progress)->pressed = true;
                             return FALSE;
                         }),
                         &m_progress);
        g_signal_connect(area, "drag-begin",
                         G_CALLBACK(+[](GtkWidget*, GdkDragContext* context, gpointer data) {
                             auto* progress = static_cast<DragProgress*>(data);
                             progress->context = context;
                             progress->begun = true;
                         }),
                         &m_progress);
        g_signal_connect(area, "drag-end", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gpointer progress) {
                             static_cast<DragProgress*>(progress)->ended = true;
                         }),
                         &m_progress);
        g_signal_connect(area, "drag-data-get",
                         G_CALLBACK(+[](GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint,
                                        gpointer uris) {
                             gtk_selection_data_set_uris(data, static_cast<gchar**>(uris));
                         }),
                         m_uris.get());
        WebKitWebView* view = m_harness->runtime().native("main")->view;
        g_signal_connect(view, "drag-motion",
                         G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer progress) {
                             static_cast<DragProgress*>(progress)->over_target = true;
                             return FALSE;
                         }),
                         &m_progress);
        g_signal_connect(view, "drag-data-received",
                         G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData*, guint, guint,
                                        gpointer progress) { static_cast<DragProgress*>(progress)->data_fetched = true; }),
                         &m_progress);
        gtk_widget_show_all(m_source);
    }

    // Moves the pointer to (x, y) as a hand would, in small steps, each sent at once.
    void move_to(int x, int y) {
        const int steps = 8;
        for (int i = 1; i <= steps; ++i) {
            XTestFakeMotionEvent(m_x, -1, m_pointer_x + (x - m_pointer_x) * i / steps,
                                 m_pointer_y + (y - m_pointer_y) * i / steps, CurrentTime);
            XFlush(m_x);
        }
        m_pointer_x = x;
        m_pointer_y = y;
    }
    enum class Button { Press, Release };
    void button(Button change) {
        XTestFakeButtonEvent(m_x, 1, change == Button::Press ? True : False, CurrentTime);
        XFlush(m_x);
    }
    // Presses on the source and drags until GTK has begun the drag and the pointer is
    // over the host's window, where the web view has fetched what is dragged.
    void drag_onto_the_web_view() {
        // The source is on the screen and the pointer over it, as far as GTK knows.
        move_to(70, 150);
        ASSERT_TRUE(m_harness->wait_until([&] { return m_progress.entered.load(); }));
        // After an earlier drag in the same program GTK can miss the first press (the
        // server has it, GTK's widgets never see it); the next one reaches them.
        for (int attempt = 0; attempt < 3 && !m_progress.pressed; ++attempt) {
            if (attempt > 0) button(Button::Release);
            button(Button::Press);
            m_harness->wait_until([&] { return m_progress.pressed.load(); }, std::chrono::seconds(2));
        }
        // The short waits above only pace the attempts; the last one has all the time it needs.
        ASSERT_TRUE(m_harness->wait_until([&] { return m_progress.pressed.load(); }));
        // GTK begins a drag once the pointer has moved a few pixels with the button held.
        for (int x = 75; !m_progress.begun && x < 110; x += 5) {
            move_to(x, 150);
            m_harness->wait_until([&] { return m_progress.begun.load(); }, std::chrono::milliseconds(200));
        }
        ASSERT_TRUE(m_harness->wait_until([&] { return m_progress.begun.load(); }));
        for (int x = 400; !(m_progress.over_target && m_progress.data_fetched) && x < 600; x += 10) {
            move_to(x, 250);
            m_harness->wait_until([&] { return m_progress.over_target && m_progress.data_fetched; },
                                  std::chrono::milliseconds(200));
        }
        ASSERT_TRUE(m_harness->wait_until([&] { return m_progress.over_target && m_progress.data_fetched; }));
        // The page answers in its own time whether it takes the drop; a button released
        // before it has said yes drops nothing, as for a hand that quick.
        ASSERT_TRUE(m_harness->wait_until([&] {
            return gdk_drag_context_get_selected_action(m_progress.context) == GDK_ACTION_COPY;
        }));
    }

    int asset_status(const std::string& name) const {
        return m_harness->runtime().asset_request((m_dir / name).string(), {}).status;
    }

    test_support::TempDir m_dir;
    std::unique_ptr<gchar*[], void (*)(gchar**)> m_uris{nullptr, [](gchar** uris) { g_strfreev(uris); }};
    std::unique_ptr<GtkHarness> m_harness;
    GtkWidget* m_source = nullptr;
    DragProgress m_progress;
    Display* m_x = nullptr;
    int m_pointer_x = 0;
    int m_pointer_y = 0;
};

TEST_F(RealFileDrop, files_dropped_on_the_web_view_join_the_asset_scope_and_no_others) {
    for (const char* name : {"dropped one.txt", "dropped-two.txt"}) ASSERT_EQ(asset_status(name), 403);
    ASSERT_NO_FATAL_FAILURE(drag_onto_the_web_view());
    button(Button::Release);
    ASSERT_TRUE(m_harness->wait_until([&] { return m_progress.ended.load(); }));
    EXPECT_TRUE(m_harness->wait_until([&] { return asset_status("dropped one.txt") == 200; }));
    EXPECT_EQ(asset_status("dropped-two.txt"), 200);
    EXPECT_EQ(asset_status("left beside.txt"), 403);
}

TEST_F(RealFileDrop, files_dragged_over_the_web_view_and_taken_back_are_not_dropped) {
    ASSERT_NO_FATAL_FAILURE(drag_onto_the_web_view());
    // Back onto the source, where nothing takes a drop: the drag ends without one.
    move_to(70, 150);
    button(Button::Release);
    ASSERT_TRUE(m_harness->wait_until([&] { return m_progress.ended.load(); }));
    EXPECT_EQ(asset_status("dropped one.txt"), 403);
    EXPECT_EQ(asset_status("dropped-two.txt"), 403);
}

}  // namespace
}  // namespace shell::gtk::testing
