// GTK windows under a window manager, which alone maximises and puts into full screen: the
// shell keeps the headless backend's promises for them. Each transition completes later,
// when the manager has done it; the window then has its new frame, with its Moved and
// Resized events, and each entry into full screen is confirmed to the observers.

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "shell/gtk/gtk_harness.hpp"
#include "support/window_manager.hpp"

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

}  // namespace
}  // namespace shell::gtk::testing
