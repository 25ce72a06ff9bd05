// GTK windows on a private X server: what the window system reports comes back as the
// shell's window events, and closing goes through the close request.

#include <gtest/gtest.h>

#include <mutex>

#include "shell/gtk/gtk_harness.hpp"

namespace shell::gtk::testing {
namespace {

// The window event handler appends here while the test body polls, so both sides take the mutex
// for each access.
struct Recorded {
    std::mutex mutex;
    std::vector<std::pair<std::string, WindowEvent>> events;

    // Searches the whole history, not just the latest event, so a match may date from any earlier
    // moment of the test. The predicate runs with the mutex held and must not call back into this
    // recorder: std::mutex cannot be locked twice by one thread.
    bool saw(const std::string& label, WindowEventKind kind, const std::function<bool(const WindowEvent&)>& also) {
        std::lock_guard lock(mutex);
        for (const auto& [at, event] : events) {
            if (at == label && event.kind == kind && also(event)) return true;
        }
        return false;
    }
};

// Both windows start at 10,10 with 300 x 200. The tests ask for other places and sizes, so a
// matching event cannot stem from the initial layout.
AppContext two_windows() {
    AppContext context;
    context.local_origin = "kelo://localhost";
    for (const char* label : {"one", "two"}) {
        WindowConfig window;
        window.label = label;
        window.url = "about:blank";
        window.width = 300;
        window.height = 200;
        window.x = 10;
        window.y = 10;
        context.windows.push_back(window);
    }
    return context;
}

class GtkWindowTest : public ::testing::Test {
protected:
    GtkWindowTest() {
        Builder builder;
        // The lambda copies the shared pointers, so it does not depend on the fixture's members
        // staying alive. Their default initializers have run by the time this constructor body
        // starts.
        builder.on_window_event([recorded = m_recorded, keep_open = m_keep_open](App, const Window& window,
                                                                                 const WindowEvent& event) {
            // The flag is read before the event is recorded. A test that has seen CloseRequested
            // may therefore change the flag at once; with the order reversed, the change could
            // still alter the answer to the request just seen.
            if (event.kind == WindowEventKind::CloseRequested && *keep_open) event.prevent_close();
            std::lock_guard lock(recorded->mutex);
            recorded->events.emplace_back(window.label(), event);
        });
        m_harness = std::make_unique<GtkHarness>(std::move(builder), two_windows());
    }

    std::shared_ptr<Recorded> m_recorded = std::make_shared<Recorded>();
    // Atomic because the test body writes it while the handler may be reading it.
    std::shared_ptr<std::atomic<bool>> m_keep_open = std::make_shared<std::atomic<bool>>(false);
    std::unique_ptr<GtkHarness> m_harness;
};

TEST_F(GtkWindowTest, moves_resizes_and_focus_come_back_as_window_events) {
    ASSERT_TRUE(m_harness->ready());
    auto one = *m_harness->app().get_window("one");
    ASSERT_TRUE(one.set_position({120, 80}).has_value());
    ASSERT_TRUE(one.set_size({400, 250}).has_value());
    // The event returns by way of the X server and may come later than the call that caused it, so
    // the test polls instead of checking once.
    EXPECT_TRUE(m_harness->wait_until([&] {
        return m_recorded->saw("one", WindowEventKind::Moved,
                               [](const WindowEvent& e) { return e.position == PhysicalPosition{120, 80}; });
    }));
    EXPECT_TRUE(m_harness->wait_until([&] {
        return m_recorded->saw("one", WindowEventKind::Resized,
                               [](const WindowEvent& e) { return e.size == PhysicalSize{400, 250}; });
    }));
    // A failed query turns into a default value and so into a failed comparison, where value()
    // would throw.
    EXPECT_EQ(one.outer_position().value_or(PhysicalPosition{}), (PhysicalPosition{120, 80}));
    EXPECT_EQ(one.inner_size().value_or(PhysicalSize{}), (PhysicalSize{400, 250}));

    // In logical units, which on this display of scale 1 are its pixels.
    ASSERT_TRUE(one.set_logical_position({150.4, 90.6}).has_value());
    ASSERT_TRUE(one.set_logical_size({420, 260}).has_value());
    // Fractions are rounded to the nearest pixel: 150.4 becomes 150 and 90.6 becomes 91.
    // Truncation would give 90 and this wait would fail.
    EXPECT_TRUE(m_harness->wait_until([&] {
        return m_recorded->saw("one", WindowEventKind::Moved,
                               [](const WindowEvent& e) { return e.position == PhysicalPosition{150, 91}; });
    }));
    EXPECT_TRUE(m_harness->wait_until([&] {
        return m_recorded->saw("one", WindowEventKind::Resized,
                               [](const WindowEvent& e) { return e.size == PhysicalSize{420, 260}; });
    }));

    ASSERT_TRUE(m_harness->app().get_window("two")->set_focus().has_value());
    EXPECT_TRUE(m_harness->wait_until([&] {
        return m_recorded->saw("two", WindowEventKind::Focused, [](const WindowEvent& e) { return e.focused; });
    }));
    // The fallbacks here and in the next check are the wrong answers, so a query that fails also
    // fails the test.
    EXPECT_TRUE(m_harness->app().get_window("two")->is_focused().value_or(false));
    EXPECT_FALSE(one.is_focused().value_or(true));
}

TEST_F(GtkWindowTest, the_close_button_asks_first_and_a_prevented_close_keeps_the_window) {
    ASSERT_TRUE(m_harness->ready());
    // GTK may be called only from the thread that runs its loop, hence the detour through on_main.
    auto press_close = [&] {
        // What the window manager sends when the user presses the close button.
        m_harness->on_main([&] { gtk_window_close(m_harness->runtime().native("one")->window); });
    };
    *m_keep_open = true;
    press_close();
    ASSERT_TRUE(m_harness->wait_until([&] {
        return m_recorded->saw("one", WindowEventKind::CloseRequested, [](const WindowEvent&) { return true; });
    }));
    EXPECT_TRUE(m_harness->app().get_window("one").has_value());

    *m_keep_open = false;
    // Now the handler raises no objection, so the same request goes on to Destroyed.
    press_close();
    ASSERT_TRUE(m_harness->wait_until([&] {
        return m_recorded->saw("one", WindowEventKind::Destroyed, [](const WindowEvent&) { return true; });
    }));
    EXPECT_FALSE(m_harness->app().get_window("one").has_value());
    EXPECT_EQ(m_harness->app().windows().size(), 1u);
    // The label is free again.
    WindowConfig again = two_windows().windows.front();
    EXPECT_TRUE(m_harness->app().create_window(again).has_value());
}

TEST_F(GtkWindowTest, a_window_is_on_the_monitor_of_the_x_server) {
    ASSERT_TRUE(m_harness->ready());
    const auto monitor = m_harness->app().get_window("one")->current_monitor();
    // The result has two layers: the query itself succeeded, and it found a monitor for the
    // window.
    ASSERT_TRUE(monitor.has_value());
    ASSERT_TRUE(monitor->has_value());
    EXPECT_EQ((*monitor)->position, (PhysicalPosition{0, 0}));
    // This is the screen size of the private X server; the numbers here and below must change
    // together with it.
    EXPECT_EQ((*monitor)->size, (PhysicalSize{1280, 800}));
    EXPECT_EQ((*monitor)->scale_factor, 1.0);

    // Without panels or docks the work area is the whole monitor.
    const auto all = m_harness->app().available_monitors();
    ASSERT_TRUE(all.has_value());
    ASSERT_EQ(all->size(), 1u);
    EXPECT_EQ(all->front().work_area, (PhysicalRect{{0, 0}, {1280, 800}}));
    const auto primary = m_harness->app().primary_monitor();
    ASSERT_TRUE(primary.has_value() && primary->has_value());
    EXPECT_EQ((*primary)->size, (PhysicalSize{1280, 800}));
}

}  // namespace
}  // namespace shell::gtk::testing
