// GTK windows under a window manager, which alone maximises and puts into full screen: the
// shell keeps the headless backend's promises for them. Each transition completes later,
// when the manager has done it; the window then has its new frame, with its Moved and
// Resized events, and each entry into full screen is confirmed to the observers. A window
// that the program hides keeps its frame, as on macOS.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "shell/gtk/gtk_harness.hpp"
#include "support/window_manager.hpp"

#include <gdk/gdkx.h>

namespace shell::gtk::testing {
namespace {

// The window's events and its confirmed entries into full screen, in order.
class Journal {
public:
    void add(const WindowEvent& event) {
        std::lock_guard lock(m_mutex);
        m_events.push_back(event);
    }
    // A confirmed entry into full screen, with what the window's events had told by then.
    void add_entry() {
        std::lock_guard lock(m_mutex);
        m_entries.push_back(last_frame());
    }
    int entries() const {
        std::lock_guard lock(m_mutex);
        return static_cast<int>(m_entries.size());
    }
    // Whether every confirmation came after the events that told the frame `frame`.
    bool entries_came_after(const PhysicalRect& frame) const {
        std::lock_guard lock(m_mutex);
        return std::ranges::all_of(m_entries, [&](const PhysicalRect& told) { return told == frame; });
    }
    // Whether the last Moved and Resized events tell `position` and `size`.
    bool last_frame_is(PhysicalPosition position, PhysicalSize size) const {
        std::lock_guard lock(m_mutex);
        return last_frame() == PhysicalRect{position, size};
    }

private:
    // The position and inner size the last Moved and Resized events told; the caller
    // holds the mutex.
    PhysicalRect last_frame() const {
        PhysicalRect frame;
        for (const auto& event : m_events) {
            if (event.kind == WindowEventKind::Moved) frame.position = event.position;
            if (event.kind == WindowEventKind::Resized) frame.size = event.size;
        }
        return frame;
    }

    mutable std::mutex m_mutex;
    std::vector<WindowEvent> m_events;
    std::vector<PhysicalRect> m_entries;
};

// The window in its normal frame: decorated, 400 x 300 at (60, 40), on the test server's
// 1280 x 800 screen.
constexpr PhysicalPosition normal_position{60, 40};
constexpr PhysicalSize normal_size{400, 300};
const PhysicalRect screen{{0, 0}, {1280, 800}};

class GtkUnderWindowManager : public ::testing::Test {
protected:
    void SetUp() override {
        m_manager.emplace(test_display());
        ASSERT_TRUE(m_manager->running()) << "Openbox did not start: " << m_manager->log();
        Builder builder;
        builder.on_window_event([journal = m_journal](App, const Window&, const WindowEvent& event) {
            journal->add(event);
        });
        m_harness = std::make_unique<GtkHarness>(std::move(builder), blank_main_window({normal_position, normal_size}));
        ASSERT_TRUE(m_harness->ready());
        // The manager frames the window once it has mapped it, and then puts it where it
        // asked to be.
        ASSERT_TRUE(m_harness->wait_until([&] {
            const auto at = window().outer_position();
            const auto outer = window().outer_size();
            const auto inner = window().inner_size();
            return at && outer && inner && *at == normal_position && *inner == normal_size &&
                   outer->height > inner->height && m_journal->last_frame_is(normal_position, normal_size);
        })) << frame_text() << "\n" << m_manager->log();
    }
    void TearDown() override {
        m_harness.reset();
        m_manager.reset();
    }

    App app() const { return m_harness->app(); }
    Window window() const { return *app().get_window("main"); }
    ObserverId observe() {
        auto id = app().observe_fullscreen_entered(window(), [journal = m_journal] { journal->add_entry(); });
        EXPECT_TRUE(id);
        return id.value_or(0);
    }
    // Whether the window's frame is `frame` and its last Moved and Resized events told so.
    bool framed_as(const PhysicalRect& frame) const {
        const auto outer = window().outer_position();
        const auto size = window().outer_size();
        const auto inner = window().inner_size();
        return outer && size && inner && *outer == frame.position && *size == frame.size &&
               m_journal->last_frame_is(frame.position, *inner);
    }
    // Whether the window is back in its normal frame, with the events that tell so.
    bool in_normal_frame() const {
        const auto outer = window().outer_position();
        const auto inner = window().inner_size();
        return outer && inner && *outer == normal_position && *inner == normal_size &&
               m_journal->last_frame_is(normal_position, normal_size);
    }

    // The window's frame as "x,y wxh (inside wxh)", for failure messages.
    std::string frame_text() const {
        const auto at = window().outer_position().value_or(PhysicalPosition{});
        const auto outer = window().outer_size().value_or(PhysicalSize{});
        const auto inner = window().inner_size().value_or(PhysicalSize{});
        return std::to_string(at.x) + "," + std::to_string(at.y) + " " + std::to_string(outer.width) + "x" +
               std::to_string(outer.height) + " (inside " + std::to_string(inner.width) + "x" +
               std::to_string(inner.height) + ")";
    }

    // Whether the window system has the window unmapped and back on the root window, where
    // the manager puts a window that it no longer manages. Main thread.
    bool unmanaged() const {
        const ::Window xid =
            gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(m_harness->runtime().native("main")->window)));
        Display* display = XOpenDisplay(test_display().c_str());
        if (!display) return false;
        ::Window root = 0, parent = 0;
        ::Window* children = nullptr;
        unsigned count = 0;
        XWindowAttributes attributes;
        const bool answered = XQueryTree(display, xid, &root, &parent, &children, &count) &&
                              XGetWindowAttributes(display, xid, &attributes);
        if (children) XFree(children);
        XCloseDisplay(display);
        return answered && parent == root && attributes.map_state == IsUnmapped;
    }

    // Returns once GTK has handled every event that the X server had sent it before, and
    // the window events they made have been delivered: GTK changes a property of the
    // window, whose notice the server sends after those events, and waits for it.
    void handle_window_system_events() {
        struct Notice {
            GdkAtom atom = gdk_atom_intern_static_string("KELO_TEST_NOTICE");
            std::atomic<bool> seen{false};
        };
        auto notice = std::make_shared<Notice>();
        gulong handler = 0;
        GtkWidget* widget = nullptr;
        m_harness->on_main([&] {
            widget = GTK_WIDGET(m_harness->runtime().native("main")->window);
            gtk_widget_add_events(widget, GDK_PROPERTY_CHANGE_MASK);
            handler = g_signal_connect(widget, "property-notify-event",
                                       G_CALLBACK(+[](GtkWidget*, GdkEventProperty* event, gpointer data) -> gboolean {
                                           auto* expected = static_cast<Notice*>(data);
                                           if (event->atom == expected->atom) expected->seen = true;
                                           return FALSE;
                                       }),
                                       notice.get());
            const guchar value[] = "1";
            gdk_property_change(gtk_widget_get_window(widget), notice->atom, gdk_atom_intern_static_string("STRING"), 8,
                                GDK_PROP_MODE_REPLACE, value, 1);
        });
        EXPECT_TRUE(m_harness->wait_until([&] { return notice->seen.load(); }));
        m_harness->on_main([&] { g_signal_handler_disconnect(widget, handler); });
    }

    std::optional<test_support::WindowManager> m_manager;
    std::shared_ptr<Journal> m_journal = std::make_shared<Journal>();
    std::unique_ptr<GtkHarness> m_harness;
};

TEST_F(GtkUnderWindowManager, maximising_completes_later_with_the_work_area_and_unmaximising_restores_the_frame) {
    const PhysicalRect work_area = app().primary_monitor().value()->work_area;
    m_harness->on_main([&] {
        ASSERT_TRUE(window().maximize());
        EXPECT_FALSE(window().is_maximized().value());
    });
    EXPECT_TRUE(m_harness->wait_until([&] { return window().is_maximized().value_or(false); }));
    EXPECT_TRUE(m_harness->wait_until([&] { return framed_as(work_area); })) << frame_text();

    ASSERT_TRUE(window().unmaximize());
    EXPECT_TRUE(m_harness->wait_until([&] { return !window().is_maximized().value_or(true); }));
    EXPECT_TRUE(m_harness->wait_until([&] { return in_normal_frame(); }));
}

TEST_F(GtkUnderWindowManager, full_screen_covers_the_monitor_and_each_entry_is_confirmed_until_the_observer_goes) {
    observe();
    const ObserverId removed = observe();
    m_harness->on_main([&] {
        ASSERT_TRUE(window().set_fullscreen(true));
        EXPECT_FALSE(window().is_fullscreen().value());
    });
    EXPECT_TRUE(m_harness->wait_until([&] { return window().is_fullscreen().value_or(false); }));
    EXPECT_TRUE(m_harness->wait_until([&] { return framed_as(screen) && m_journal->entries() == 2; }));
    // Full screen has no frame around the page.
    EXPECT_EQ(window().inner_size().value(), screen.size);

    ASSERT_TRUE(window().set_fullscreen(false));
    EXPECT_TRUE(m_harness->wait_until([&] { return !window().is_fullscreen().value_or(true); }));
    EXPECT_TRUE(m_harness->wait_until([&] { return in_normal_frame(); })) << frame_text();
    EXPECT_EQ(m_journal->entries(), 2);

    m_harness->on_main([&] { app().remove_fullscreen_observer(removed); });
    ASSERT_TRUE(window().set_fullscreen(true));
    EXPECT_TRUE(m_harness->wait_until([&] { return framed_as(screen) && m_journal->entries() == 3; }));
    // As on the headless backend, the confirmation follows the events of the new frame.
    EXPECT_TRUE(m_journal->entries_came_after(screen));
}

TEST_F(GtkUnderWindowManager, leaving_full_screen_returns_a_maximised_window_to_the_work_area) {
    const PhysicalRect work_area = app().primary_monitor().value()->work_area;
    ASSERT_TRUE(window().maximize());
    ASSERT_TRUE(m_harness->wait_until([&] { return framed_as(work_area); }));
    ASSERT_TRUE(window().set_fullscreen(true));
    EXPECT_TRUE(m_harness->wait_until([&] { return window().is_fullscreen().value_or(false) && framed_as(screen); }));

    ASSERT_TRUE(window().set_fullscreen(false));
    EXPECT_TRUE(m_harness->wait_until([&] {
        return !window().is_fullscreen().value_or(true) && window().is_maximized().value_or(false) &&
               framed_as(work_area);
    }));
}

// Unmapped, the window goes back to the root window, which GTK tells as a move, and GTK
// answers for it as for a window never placed, without a frame; the program hears of no
// move and finds the window where it was, or where it moved it since.
TEST_F(GtkUnderWindowManager, a_hidden_window_keeps_its_frame_and_is_shown_back_in_it) {
    // Centred by GTK when it maps, as a window made with `center` is (the main window is).
    m_harness->on_main(
        [&] { gtk_window_set_position(m_harness->runtime().native("main")->window, GTK_WIN_POS_CENTER); });
    const PhysicalPosition moved{200, 120};
    ASSERT_TRUE(window().set_position(moved));
    auto framed_at = [&](PhysicalPosition at) {
        const auto outer = window().outer_size();
        const auto inner = window().inner_size();
        return window().outer_position() == at && inner == normal_size && outer && outer->height > inner->height &&
               m_journal->last_frame_is(at, normal_size);
    };
    ASSERT_TRUE(m_harness->wait_until([&] { return framed_at(moved); })) << frame_text();
    const PhysicalSize outer = window().outer_size().value();

    ASSERT_TRUE(window().hide());
    ASSERT_TRUE(m_harness->wait_until([&] { return unmanaged(); }));
    handle_window_system_events();
    EXPECT_FALSE(window().is_visible().value_or(true));
    EXPECT_EQ(window().outer_position().value_or(PhysicalPosition{}), moved);
    EXPECT_EQ(window().outer_size().value_or(PhysicalSize{}), outer);
    EXPECT_EQ(window().inner_size().value_or(PhysicalSize{}), normal_size);
    EXPECT_TRUE(m_journal->last_frame_is(moved, normal_size)) << frame_text();

    ASSERT_TRUE(window().show());
    EXPECT_TRUE(m_harness->wait_until([&] { return !unmanaged() && framed_at(moved); })) << frame_text();

    // Moved while hidden, it is there.
    const PhysicalPosition elsewhere{240, 90};
    ASSERT_TRUE(window().hide());
    ASSERT_TRUE(m_harness->wait_until([&] { return unmanaged(); }));
    ASSERT_TRUE(window().set_position(elsewhere));
    EXPECT_EQ(window().outer_position().value_or(PhysicalPosition{}), elsewhere);
    EXPECT_EQ(window().outer_size().value_or(PhysicalSize{}), outer);
    ASSERT_TRUE(window().show());
    EXPECT_TRUE(m_harness->wait_until([&] { return !unmanaged() && framed_at(elsewhere); })) << frame_text();
}

}  // namespace
}  // namespace shell::gtk::testing
