#pragma once
// The notch overlay on the headless shell: the floating-panel plugin, the command table,
// in-memory screens and a set-up that measures, registers NotchState and creates the
// overlay as the start-up does.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>
#include <vector>

#include "base/log.hpp"
#include "lib/commands.hpp"
#include "notch/macos/macos.hpp"
#include "notch/notch.hpp"
#include "platform/screens.hpp"
#include "shell/harness.hpp"
#include "shell/headless_panel.hpp"

namespace notch {

// Failed comparisons show the geometry field by field.
inline void PrintTo(const NotchGeometry& geometry, std::ostream* out) { *out << debug_string(geometry); }

}  // namespace notch

namespace notch_test {

using shell::headless::HeadlessFloatingPanels;
using shell::headless::HeadlessRuntime;

// A screen with its frame's bottom-left corner at (x, y); a top inset of 0 is a screen
// without a notch, whose auxiliary areas stay empty.
inline platform::ScreenInfo screen(double x, double y, double width, double height, double top = 0,
                                   double left_area = 0, double right_area = 0) {
    platform::ScreenInfo info;
    info.frame = {x, y, width, height};
    info.safe_area_top = top;
    if (top > 0) {
        info.auxiliary_top_left = {x, y + height - top, left_area, top};
        info.auxiliary_top_right = {x + width - right_area, y + height - top, right_area, top};
    }
    return info;
}

// A 1512 x 982 built-in display with a 250-point notch 32 high.
inline platform::ScreenInfo notched_built_in() { return screen(0, 0, 1512, 982, 32, 631, 631); }

class NotchFixture : public ::testing::Test {
protected:
    NotchFixture() { platform::set_screens(screens); }
    ~NotchFixture() override {
        m_harness.reset();
        platform::set_screens(nullptr);
    }

    shell::headless::Harness& launch(std::vector<platform::ScreenInfo> initial,
                                     shell::headless::Harness::Prepare prepare = {}) {
        screens->set(std::move(initial));
        shell::Builder builder;
        builder.plugin(shell::headless::floating_panel_plugin());
        builder.invoke_handler(lib::invoke_handler);
        builder.setup([](shell::App app) -> std::expected<void, std::string> {
            const auto geometry = notch::macos::detect_geometry(app).value_or(notch::fallback_geometry());
            auto state = std::make_shared<notch::NotchState>();
            state->runtime.geometry = geometry;
            app.manage(state);
            if (auto created = notch::create_notch_window(app, geometry); !created) {
                base::log("Failed to create notch window: " + created.error());
            }
            return {};
        });
        m_harness.emplace(std::move(builder), shell::headless::minimal_context(), shell::RunHandler{},
                          std::move(prepare));
        return *m_harness;
    }

    shell::headless::Harness& harness() { return *m_harness; }
    shell::App app() { return m_harness->app(); }
    HeadlessFloatingPanels& panels() {
        return dynamic_cast<HeadlessFloatingPanels&>(*app().state<shell::FloatingPanels>());
    }
    shell::headless::PanelRecord panel() { return panels().panel("notch").value(); }
    bool panel_visible() { return panel().visible; }

    notch::NotchRuntime stored() {
        auto state = app().state<notch::NotchState>();
        std::lock_guard lock(state->mutex);
        return state->runtime;
    }

    // The emits of `event`, in order, after every task queued so far has run.
    std::vector<base::Json> emitted(const std::string& event) {
        EXPECT_TRUE(harness().on_main([] {}));
        std::vector<base::Json> payloads;
        for (const auto& e : harness().emits()) {
            if (e.event != event) continue;
            EXPECT_EQ(e.target, std::optional<std::string>("notch"));
            payloads.push_back(e.payload);
        }
        return payloads;
    }

    // A display change as the system announces it, delivered on the main thread.
    void change_screens(std::vector<platform::ScreenInfo> now,
                        platform::ScreenNotification notification = platform::ScreenNotification::ParametersChanged) {
        screens->set(std::move(now));
        ASSERT_TRUE(harness().on_main([&] { screens->post(notification); }));
    }

    std::shared_ptr<platform::HeadlessScreens> screens = std::make_shared<platform::HeadlessScreens>();

private:
    std::optional<shell::headless::Harness> m_harness;
};

}  // namespace notch_test
