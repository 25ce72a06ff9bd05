// The headless floating panels: what a panel records, the activation-policy switch while
// it is built, and the main-thread rule.

#include <gtest/gtest.h>

#include <thread>

#include "shell/harness.hpp"
#include "shell/headless_panel.hpp"

namespace {

using namespace shell;
using shell::headless::Harness;
using shell::headless::HeadlessFloatingPanels;

class Panels : public ::testing::Test {
protected:
    Panels() : harness(builder()) {}

    // Static because it runs while the harness, the fixture's only member, is still being
    // constructed.
    static Builder builder() {
        Builder b;
        b.plugin(headless::floating_panel_plugin());
        return b;
    }

    HeadlessFloatingPanels& panels() {
        // The component is registered under its interface. The cast reaches the headless recorder
        // behind it and throws std::bad_cast if some other implementation is registered.
        return dynamic_cast<HeadlessFloatingPanels&>(*harness.app().state<FloatingPanels>());
    }

    // The window starts hidden, so a test that later finds it visible knows that ordering it front
    // did that.
    static PanelOptions options(ActivationWhileBuilding activation) {
        PanelOptions o;
        o.window.label = "overlay";
        o.window.url = "index.html";
        o.window.width = 300;
        o.window.height = 200;
        o.window.visible = false;
        o.panel_class.name = "OverlayPanel";
        o.activation = activation;
        return o;
    }

    // Builds the panel on the main thread.
    std::expected<Window, std::string> build(ActivationWhileBuilding activation) {
        // Starts as an error so that a task that never ran cannot pass for a built panel.
        std::expected<Window, std::string> built = std::unexpected(std::string("not run"));
        EXPECT_TRUE(harness.on_main([&] { built = panels().build(harness.app(), options(activation)); }));
        return built;
    }

    Harness harness;
};

TEST_F(Panels, the_plugin_registers_the_component_under_its_own_name) {
    EXPECT_EQ(harness.runtime().plugins().front().name, "floating-panel");
    EXPECT_TRUE(harness.app().try_state<FloatingPanels>());
}

TEST_F(Panels, building_can_prohibit_activation_and_puts_the_previous_policy_back) {
    ASSERT_TRUE(build(ActivationWhileBuilding::Prohibited).has_value());
    // The policy is noted by the panel during the build; by the time the test looks, the component
    // is back to Regular.
    EXPECT_EQ(panels().panel("overlay")->policy_while_building, ActivationPolicy::Prohibited);
    EXPECT_EQ(panels().activation_policy(), ActivationPolicy::Regular);
    // Exactly two changes, one in and one out, so the switch is neither repeated nor left
    // standing.
    EXPECT_EQ(panels().activation_policy_changes(),
              (std::vector<ActivationPolicy>{ActivationPolicy::Prohibited, ActivationPolicy::Regular}));
}

TEST_F(Panels, building_without_the_switch_leaves_the_policy_alone) {
    ASSERT_TRUE(build(ActivationWhileBuilding::Unchanged).has_value());
    EXPECT_EQ(panels().panel("overlay")->policy_while_building, ActivationPolicy::Regular);
    // The empty list says more than an unchanged policy would: it also rules out a switch that was
    // put back.
    EXPECT_TRUE(panels().activation_policy_changes().empty());
}

TEST_F(Panels, a_window_that_cannot_be_built_puts_the_policy_back_and_records_no_panel) {
    // The failure strikes at the creation of the window, while Prohibited is meant to be in force,
    // so this covers the way back on the error path.
    harness.runtime().fail("window.create");
    const auto built = build(ActivationWhileBuilding::Prohibited);
    ASSERT_FALSE(built.has_value());
    EXPECT_EQ(built.error(), "injected failure: window.create");
    EXPECT_EQ(panels().activation_policy(), ActivationPolicy::Regular);
    EXPECT_FALSE(panels().panel("overlay").has_value());
}

TEST_F(Panels, ordering_front_and_out_shows_and_hides_the_shell_window_without_focusing_it) {
    const auto window = build(ActivationWhileBuilding::Prohibited).value();
    // A default std::expected of void counts as success, so the test has to assert that on_main
    // ran the task before it trusts either result.
    std::expected<void, std::string> shown, hidden;
    ASSERT_TRUE(harness.on_main([&] { shown = panels().order_front_regardless(window); }));
    ASSERT_TRUE(shown.has_value()) << shown.error();
    EXPECT_TRUE(panels().panel("overlay")->visible);
    EXPECT_TRUE(harness.runtime().window("overlay")->visible);
    // Being visible must not bring the focus along.
    EXPECT_FALSE(harness.runtime().window("overlay")->focused);
    ASSERT_TRUE(harness.on_main([&] { hidden = panels().order_out(window); }));
    ASSERT_TRUE(hidden.has_value()) << hidden.error();
    EXPECT_FALSE(harness.runtime().window("overlay")->visible);
}

TEST_F(Panels, a_window_that_is_no_panel_is_refused) {
    // The main window exists in the shell but was not built by the panel component, which is what
    // the refusal turns on.
    const auto main = harness.app().get_window("main").value();
    std::expected<PanelFrame, std::string> frame;
    ASSERT_TRUE(harness.on_main([&] { frame = panels().frame(main); }));
    EXPECT_EQ(frame, (std::expected<PanelFrame, std::string>(std::unexpect, "`main` is not a panel")));
}

TEST_F(Panels, off_the_main_thread_every_operation_refuses_and_changes_nothing) {
    // The helper builds on the main thread. The calls below are made straight from the test
    // thread, which is not the one running the loop.
    const auto window = build(ActivationWhileBuilding::Prohibited).value();
    const std::expected<void, std::string> refusal(std::unexpect, panel_thread_error);
    EXPECT_EQ(panels().set_frame(window, PanelFrame{1, 2, 3, 4}), refusal);
    EXPECT_EQ(panels().order_front_regardless(window), refusal);
    // Only the error is compared, as this result would carry a window and so has another type than
    // the refusal above.
    EXPECT_EQ(panels().build(harness.app(), options(ActivationWhileBuilding::Unchanged)).error(), panel_thread_error);
    // The frame still has the 300 x 200 of the options, so the refused set_frame left no trace of
    // its 1,2,3,4.
    EXPECT_EQ(panels().panel("overlay")->frame, (PanelFrame{0, 0, 300, 200}));
    EXPECT_FALSE(panels().panel("overlay")->visible);
}

TEST_F(Panels, the_shell_window_can_let_clicks_pass_through) {
    const auto main = harness.app().get_window("main").value();
    ASSERT_TRUE(main.set_cursor_events(CursorEvents::Ignore).has_value());
    EXPECT_TRUE(harness.runtime().window("main")->ignores_cursor_events);
    // Switching back is checked as well, so the setting cannot be one that only ever turns on.
    ASSERT_TRUE(main.set_cursor_events(CursorEvents::Receive).has_value());
    EXPECT_FALSE(harness.runtime().window("main")->ignores_cursor_events);
}

}  // namespace
