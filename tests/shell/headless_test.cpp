#include <gtest/gtest.h>

#include <thread>

#include "shell/harness.hpp"

namespace {

using namespace shell;
using shell::headless::Harness;

struct Counter {
    int value = 0;
};
struct Other {};

TEST(HeadlessShell, builds_the_configured_main_window_hidden_and_centred) {
    Harness harness{Builder()};
    auto window = harness.app().get_window("main");
    ASSERT_TRUE(window.has_value());
    auto snapshot = window->snapshot().value();
    EXPECT_FALSE(snapshot.visible);
    EXPECT_EQ(snapshot.inner_size, (PhysicalSize{960, 700}));
    EXPECT_EQ(snapshot.outer_position, (PhysicalPosition{(1920 - 960) / 2, (1080 - 700) / 2}));
    EXPECT_EQ(snapshot.url, "kelo://localhost/index.html");
    EXPECT_EQ(harness.app().windows().size(), 1u);
}

TEST(HeadlessShell, window_size_is_kept_within_its_minimum) {
    Harness harness{Builder()};
    auto window = *harness.app().get_window("main");
    ASSERT_TRUE(window.set_size({100, 100}).has_value());
    EXPECT_EQ(window.inner_size().value(), (PhysicalSize{600, 400}));
}

TEST(HeadlessShell, run_on_main_thread_runs_at_once_on_the_main_thread_and_queues_elsewhere) {
    Harness harness{Builder()};
    auto app = harness.app();
    EXPECT_FALSE(app.is_main_thread());
    std::promise<std::thread::id> ran_on;
    ASSERT_TRUE(app.run_on_main_thread([&] { ran_on.set_value(std::this_thread::get_id()); }).has_value());
    const auto main_id = ran_on.get_future().get();
    EXPECT_NE(main_id, std::this_thread::get_id());

    bool nested_ran_inline = false;
    harness.on_main([&] {
        bool ran = false;
        EXPECT_TRUE(app.run_on_main_thread([&] { ran = true; }).has_value());
        nested_ran_inline = ran;
    });
    EXPECT_TRUE(nested_ran_inline);
}

TEST(HeadlessShell, run_on_main_thread_fails_once_the_loop_has_ended) {
    Harness harness{Builder()};
    harness.app().exit(0);
    ASSERT_EQ(harness.wait_for_exit(), 0);
    EXPECT_FALSE(harness.app().run_on_main_thread([] {}).has_value());
}

TEST(HeadlessShell, exit_passes_through_exit_requested_and_exit_with_its_code) {
    std::vector<RunEventKind> seen;
    std::optional<int> requested_code;
    Harness harness{Builder(), headless::minimal_context(), [&](App, const RunEvent& event) {
                        seen.push_back(event.kind);
                        if (event.kind == RunEventKind::ExitRequested) requested_code = event.exit_code;
                    }};
    harness.app().exit(3);
    ASSERT_EQ(harness.wait_for_exit(), 3);
    EXPECT_EQ(seen, (std::vector{RunEventKind::Ready, RunEventKind::ExitRequested, RunEventKind::Exit}));
    EXPECT_EQ(requested_code, 3);
}

TEST(HeadlessShell, restart_on_the_main_thread_skips_the_exit_handlers_but_not_off_it) {
    for (bool from_main : {true, false}) {
        int exit_events = 0;
        Harness harness{Builder(), headless::minimal_context(), [&](App, const RunEvent& event) {
                            if (event.kind == RunEventKind::Exit) ++exit_events;
                        }};
        if (from_main) harness.on_main([&] { harness.app().restart(); });
        else harness.app().restart();
        ASSERT_EQ(harness.wait_for_exit(), 0);
        EXPECT_TRUE(harness.restarted());
        EXPECT_EQ(exit_events, from_main ? 0 : 1) << "from main thread: " << from_main;
    }
}

TEST(HeadlessShell, a_failing_setup_ends_the_loop_with_code_1_before_ready) {
    bool ready = false;
    Builder builder;
    builder.setup([](App) -> std::expected<void, std::string> { return std::unexpected(std::string("boom")); });
    Harness harness{std::move(builder), headless::minimal_context(),
                    [&](App, const RunEvent& e) { ready |= e.kind == RunEventKind::Ready; }};
    EXPECT_EQ(harness.wait_for_exit(), 1);
    EXPECT_FALSE(ready);
}

TEST(HeadlessShell, managed_states_are_found_by_type) {
    Builder builder;
    builder.manage(std::make_shared<Counter>(Counter{4}));
    Harness harness{std::move(builder)};
    EXPECT_EQ(harness.app().state<Counter>()->value, 4);
    EXPECT_EQ(harness.app().try_state<Other>(), nullptr);
    harness.app().manage(std::make_shared<Other>());
    EXPECT_NE(harness.app().try_state<Other>(), nullptr);
}

TEST(HeadlessShellDeathTest, a_second_state_of_one_type_is_an_internal_error) {
    Builder builder;
    builder.manage(std::make_shared<Counter>());
    EXPECT_DEATH(builder.manage(std::make_shared<Counter>()), "state already managed");
}

TEST(HeadlessShell, closing_a_window_can_be_prevented_and_otherwise_destroys_it) {
    std::vector<std::pair<std::string, WindowEventKind>> events;
    Builder builder;
    builder.on_window_event([&](App, const Window& window, const WindowEvent& event) {
        events.emplace_back(window.label(), event.kind);
        if (window.label() == "main" && event.kind == WindowEventKind::CloseRequested) event.prevent_close();
    });
    Harness harness{std::move(builder)};
    shell::WindowConfig other;
    other.label = "workbench-a";
    other.url = "index.html";
    ASSERT_TRUE(harness.app().create_window(other).has_value());

    ASSERT_TRUE(harness.app().get_window("main")->close().has_value());
    ASSERT_TRUE(harness.app().get_window("workbench-a")->close().has_value());
    harness.on_main([] {});
    EXPECT_TRUE(harness.app().get_window("main").has_value());
    EXPECT_FALSE(harness.app().get_window("workbench-a").has_value());
    EXPECT_EQ(events, (std::vector<std::pair<std::string, WindowEventKind>>{
                          {"main", WindowEventKind::CloseRequested},
                          {"workbench-a", WindowEventKind::CloseRequested},
                          {"workbench-a", WindowEventKind::Destroyed}}));
}

TEST(HeadlessShell, injected_failures_reach_the_caller) {
    Harness harness{Builder()};
    harness.runtime().fail("window.show");
    auto shown = harness.app().get_window("main")->show();
    ASSERT_FALSE(shown.has_value());
    EXPECT_EQ(shown.error(), "injected failure: window.show");
    harness.runtime().fail("window.show", false);
    EXPECT_TRUE(harness.app().get_window("main")->show().has_value());
}

TEST(HeadlessShell, tray_menu_events_reach_the_tray_handler_and_texts_are_recorded) {
    std::vector<std::string> clicked;
    Harness harness{Builder()};
    auto app = harness.app();
    auto quit = app.create_menu_item("quit", "Quit").value();
    TrayConfig config;
    config.id = "main";
    config.menu = {quit};
    config.tooltip = "Kelowyn";
    config.on_menu_event = [&](App, const std::string& id) { clicked.push_back(id); };
    ASSERT_TRUE(app.create_tray(config).has_value());
    harness.fire_menu_event("main", "quit");
    EXPECT_EQ(clicked, std::vector<std::string>{"quit"});
    ASSERT_TRUE(app.tray_by_id("main")->set_tooltip("busy").has_value());
    EXPECT_EQ(harness.runtime().tray("main")->tooltip, "busy");
    ASSERT_TRUE(quit.set_text("退出").has_value());
    EXPECT_EQ(quit.text().value(), "退出");
    EXPECT_FALSE(app.tray_by_id("other").has_value());
}

TEST(HeadlessShell, message_dialogs_are_written_as_one_line_to_standard_error) {
    Harness harness{Builder()};
    testing::internal::CaptureStderr();
    harness.app().message_dialog("Kelowyn", "Something happened");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Kelowyn: Something happened\n");
    ASSERT_EQ(harness.dialogs().size(), 1u);
    EXPECT_EQ(harness.dialogs()[0].text, "Something happened");
}

TEST(HeadlessShell, plugins_get_scripts_navigation_shortcuts_second_instances_and_commands) {
    int second = 0;
    std::string pressed;
    Plugin plugin;
    plugin.name = "guard";
    plugin.frame_script = "/* frame */";
    plugin.on_navigation = [](const Window&, const Url& url) { return url.scheme == "kelo"; };
    plugin.on_second_instance = [&](App, const std::vector<std::string>&, const std::string&) { ++second; };
    plugin.on_global_shortcut = [&](App, const std::string& s, ShortcutState) { pressed = s; };
    plugin.on_invoke = [](App, const std::string& command, InvokeRequest& request) {
        if (command != "ping") return false;
        request.resolver.resolve("pong");
        return true;
    };
    Builder builder;
    builder.plugin(plugin);
    Harness harness{std::move(builder)};
    EXPECT_EQ(harness.app().get_window("main")->snapshot()->scripts, std::vector<std::string>{"/* frame */"});
    EXPECT_TRUE(harness.navigate("main", "kelo://localhost/x"));
    EXPECT_FALSE(harness.navigate("main", "https://example.com/"));
    harness.fire_second_instance({"kelowyn"});
    harness.fire_shortcut("Alt+Space", ShortcutState::Pressed);
    EXPECT_EQ(second, 1);
    EXPECT_EQ(pressed, "Alt+Space");
    EXPECT_EQ(harness.invoke("main", "plugin:guard|ping").value(), "pong");
    EXPECT_EQ(harness.invoke("main", "plugin:guard|nope").error(), "Command plugin:guard|nope not found");
}

TEST(HeadlessShell, navigation_hooks_get_the_parsed_destination_and_unparsable_ones_are_cancelled) {
    std::vector<std::string> seen;
    Plugin plugin = plugin_named("recorder");
    plugin.on_navigation = [&](const Window& window, const Url& url) {
        seen.push_back(window.label() + " " + url.href);
        return true;
    };
    Builder builder;
    builder.plugin(plugin);
    Harness harness{std::move(builder)};
    EXPECT_TRUE(harness.navigate("main", "HTTP://127.1:80/a/../b"));
    EXPECT_FALSE(harness.navigate("main", "/index.html"));
    EXPECT_FALSE(harness.navigate("main", "http://[::1/"));
    EXPECT_EQ(seen, std::vector<std::string>{"main http://127.0.0.1/b"});
}

TEST(HeadlessShell, calls_from_foreign_origins_are_refused_before_any_handler) {
    int handled = 0;
    Builder builder;
    builder.invoke_handler([&](App, InvokeRequest& request) {
        ++handled;
        request.resolver.resolve(nullptr);
        return true;
    });
    Harness harness{std::move(builder)};
    EXPECT_TRUE(harness.invoke("main", "anything").has_value());
    auto refused = harness.invoke("main", "anything", Json::object(), "https://evil.example");
    EXPECT_EQ(refused.error(), "Command anything not allowed by ACL");
    EXPECT_EQ(handled, 1);
}

TEST(HeadlessShell, emits_are_recorded_with_their_target) {
    Harness harness{Builder()};
    harness.app().emit("a:b", Json{{"x", 1}});
    harness.app().emit_to("main", "c:d", nullptr);
    auto emits = harness.emits();
    ASSERT_EQ(emits.size(), 2u);
    EXPECT_FALSE(emits[0].target.has_value());
    EXPECT_EQ(emits[1].target, "main");
    EXPECT_EQ(emits[0].payload["x"], 1);
}

}  // namespace
