#pragma once
// The placement store on the headless shell with a manual clock: windows opened hidden
// as the window creation opens them, restored and driven on the main thread, and the
// store's file in a temporary folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "shell/harness.hpp"
#include "support/process_fixtures.hpp"
#include "support/temp_dir.hpp"
#include "window_state/restore.hpp"
#include "window_state/store.hpp"
#include "window_state/tracking.hpp"

namespace window_state {

class PlacementFixture : public ::testing::Test {
protected:
    // Starts the shell with the store holding `saved`; `prepare` runs on the runtime
    // before the loop starts.
    void start(std::map<std::string, Placement> saved = {}, shell::headless::Harness::Prepare prepare = {}) {
        State state;
        state.placements = std::move(saved);
        m_store = std::make_shared<WindowStates>(file(), std::move(state), Timing{m_clock, m_sleeper});
        shell::Builder builder;
        builder.manage(m_store);
        builder.on_window_event([](shell::App app, const shell::Window& window, const shell::WindowEvent& event) {
            on_event(app, window, event);
        });
        m_harness.emplace(std::move(builder), shell::headless::minimal_context(), shell::RunHandler{},
                          std::move(prepare));
    }

    enum class Shown { No, Yes };
    // Opens a window of `width` x `height` points at the origin, no smaller than 600 x 400
    // points as the window creation makes them.
    shell::Window open(const std::string& label, Shown shown = Shown::No, double width = 800, double height = 600) {
        shell::WindowConfig config;
        config.label = label;
        config.url = "index.html";
        config.width = width;
        config.height = height;
        config.min_width = 600;
        config.min_height = 400;
        config.x = 0;
        config.y = 0;
        config.visible = shown == Shown::Yes;
        auto window = app().create_window(config);
        EXPECT_TRUE(window) << window.error();
        return *window;
    }

    // Restores `label` on the main thread and, when asked, shows it in the same turn,
    // as the window creation does.
    std::expected<void, std::string> restore_now(const std::string& label, Shown then = Shown::No) {
        std::expected<void, std::string> result;
        m_harness->on_main([&] {
            result = restore(app(), window(label));
            if (then == Shown::Yes) (void)window(label).show();
        });
        return result;
    }

    State state() const {
        auto lock = m_store->lock();
        return m_store->state();
    }
    // Waits (in real time, at most 5 s) until `check` holds for the state.
    bool state_becomes(const std::function<bool(const State&)>& check) const {
        return test_support::eventually([&] { return check(state()); });
    }

    shell::App app() const { return m_harness->app(); }
    shell::Window window(const std::string& label) const { return shell::Window(label, m_harness->runtime().weak_from_this()); }
    shell::WindowSnapshot snapshot(const std::string& label) const {
        m_harness->on_main([] {});
        return m_harness->runtime().window(label).value();
    }
    std::filesystem::path file() const { return m_temp.path() / "window-state.json"; }

    test_support::TempDir m_temp;
    std::shared_ptr<base::ManualClock> m_clock = std::make_shared<base::ManualClock>();
    std::shared_ptr<base::ManualSleeper> m_sleeper = std::make_shared<base::ManualSleeper>(m_clock);
    std::shared_ptr<WindowStates> m_store;
    std::optional<shell::headless::Harness> m_harness;
};

// A placement with bounds relative to its monitor and the monitor's name.
inline Placement placed(Bounds bounds, std::optional<std::string> monitor = "Headless", std::int32_t monitor_x = 0,
                        bool maximized = false, bool fullscreen = false) {
    std::optional<Screen> screen;
    if (monitor) screen = Screen{std::nullopt, std::move(monitor), monitor_x, 0};
    return Placement{bounds, std::move(screen), maximized, fullscreen};
}

}  // namespace window_state
