/*
 * Drives the shell through its public handles on the headless backend and checks both what callers
 * get back and what the backend records. In most tests a harness runs the event loop on a thread
 * of its own, so calls from the test thread are carried across to it. An empty task sent to the
 * main thread serves as a barrier or as proof that the loop still runs. Values that handlers fill
 * in by reference are read after such a barrier, after the loop has ended, or after a harness call
 * that delivers the event.
 */
#include <gtest/gtest.h>

#include <future>
#include <new>
#include <stdexcept>
#include <thread>

#include "shell/harness.hpp"

namespace {

using namespace shell;
using shell::headless::Harness;

struct Counter {
    int value = 0;
};

// The error of a result, or "succeeded".
template <class T>
std::string error_of(const std::expected<T, std::string>& result) {
    return result ? std::string("succeeded") : result.error();
}

// Sets only the id and the menu; the tooltip and the handler keep their defaults unless the caller
// adds them.
TrayConfig tray_config(std::string id, std::vector<MenuItem> menu = {}) {
    TrayConfig config;
    config.id = std::move(id);
    config.menu = std::move(menu);
    return config;
}
// A type of which no state is managed at first, for the lookup that finds nothing.
struct Other {};

TEST(HeadlessShell, builds_the_configured_main_window_hidden_and_centred) {
    // Braces are needed here: with parentheses the line would declare a function instead of
    // building a harness.
    Harness harness{Builder()};
    auto window = harness.app().get_window("main");
    ASSERT_TRUE(window.has_value());
    auto snapshot = window->snapshot().value();
    EXPECT_FALSE(snapshot.visible);
    // 960 x 700 points on the default monitor of 2880 x 1800 pixels at scale 2.
    EXPECT_EQ(snapshot.inner_size, (PhysicalSize{1920, 1400}));
    // This is 480,200, centred on the whole monitor. Centring in the work area below the 50 pixel
    // menu bar would give 50 + (1750 - 1400) / 2 = 225 for y.
    EXPECT_EQ(snapshot.outer_position, (PhysicalPosition{(2880 - 1920) / 2, (1800 - 1400) / 2}));
    EXPECT_EQ(snapshot.scale_factor, 2.0);
    EXPECT_EQ(snapshot.url, "kelo://localhost/index.html");
    EXPECT_EQ(harness.app().windows().size(), 1u);
}

TEST(HeadlessShell, window_size_is_kept_within_its_minimum) {
    Harness harness{Builder()};
    auto window = *harness.app().get_window("main");
    ASSERT_TRUE(window.set_size({100, 100}).has_value());
    // The minimum of 600 x 400 points at scale 2.
    EXPECT_EQ(window.inner_size().value(), (PhysicalSize{1200, 800}));
}

TEST(HeadlessShell, run_on_main_thread_runs_at_once_on_the_main_thread_and_queues_elsewhere) {
    Harness harness{Builder()};
    auto app = harness.app();
    EXPECT_FALSE(app.is_main_thread());
    std::promise<std::thread::id> ran_on;
    ASSERT_TRUE(app.run_on_main_thread([&] { ran_on.set_value(std::this_thread::get_id()); }).has_value());
    // Waits until the queued task has run, which also keeps the promise alive for as long as the
    // task refers to it.
    const auto main_id = ran_on.get_future().get();
    EXPECT_NE(main_id, std::this_thread::get_id());

    bool nested_ran_inline = false;
    harness.on_main([&] {
        bool ran = false;
        EXPECT_TRUE(app.run_on_main_thread([&] { ran = true; }).has_value());
        // Copied right after the call returns. Had the task been queued instead of run at once,
        // the flag would still be false here.
        nested_ran_inline = ran;
    });
    EXPECT_TRUE(nested_ran_inline);
}

TEST(HeadlessShell, run_on_main_thread_fails_once_the_loop_has_ended) {
    Harness harness{Builder()};
    harness.app().exit(0);
    // The loop must be known to have ended; before that, the call below could still be accepted.
    ASSERT_EQ(harness.wait_for_exit(), 0);
    EXPECT_FALSE(harness.app().run_on_main_thread([] {}).has_value());
}

TEST(HeadlessShell, exit_passes_through_exit_requested_and_exit_with_its_code) {
    // Filled on the loop's thread without a lock, which works because the test reads it only after
    // wait_for_exit has returned.
    std::vector<RunEventKind> seen;
    std::optional<int> requested_code;
    Harness harness{Builder(), headless::minimal_context(), [&](App, const RunEvent& event) {
                        seen.push_back(event.kind);
                        if (event.kind == RunEventKind::ExitRequested) requested_code = event.exit_code;
                    }};
    harness.app().exit(3);
    ASSERT_EQ(harness.wait_for_exit(), 3);
    // The full list is compared, so an event that is missing, repeated or out of order fails the
    // test.
    EXPECT_EQ(seen, (std::vector{RunEventKind::Ready, RunEventKind::ExitRequested, RunEventKind::Exit}));
    EXPECT_EQ(requested_code, 3);
}

TEST(HeadlessShell, restart_on_the_main_thread_skips_the_exit_handlers_but_not_off_it) {
    for (bool from_main : {true, false}) {
        int exit_events = 0;
        // The counter is declared before the harness and so outlives it, which the handler's
        // reference to it requires.
        Harness harness{Builder(), headless::minimal_context(), [&](App, const RunEvent& event) {
                            if (event.kind == RunEventKind::Exit) ++exit_events;
                        }};
        if (from_main) harness.on_main([&] { EXPECT_TRUE(harness.app().restart().has_value()); });
        else EXPECT_TRUE(harness.app().restart().has_value());
        ASSERT_EQ(harness.wait_for_exit(), 0);
        EXPECT_TRUE(harness.restarted());
        // From the main thread the restart happens without an Exit event. From another thread it
        // goes through the loop's normal end, which reports Exit once.
        EXPECT_EQ(exit_events, from_main ? 0 : 1) << "from main thread: " << from_main;
    }
}

TEST(HeadlessShell, a_restart_that_cannot_happen_is_an_error_and_the_loop_runs_on) {
    Harness harness{Builder()};
    harness.runtime().fail("restart");
    EXPECT_EQ(harness.app().restart(), std::unexpected(std::string("injected failure: restart")));
    // The same operation now fails by throwing, and the exception has to reach the caller without
    // ending the loop.
    harness.runtime().fail("restart", headless::HeadlessRuntime::Failure::Exception);
    EXPECT_THROW((void)harness.app().restart(), std::runtime_error);
    EXPECT_TRUE(harness.on_main([] {})) << "the loop still runs";
    EXPECT_FALSE(harness.restarted());

    // Without this the last restart could fail with the injected error, and the text about the
    // ended loop would not be tested.
    harness.runtime().stop_failing("restart");
    harness.app().exit(0);
    ASSERT_EQ(harness.wait_for_exit(), 0);
    EXPECT_EQ(harness.app().restart(), std::unexpected(std::string("the event loop has ended")));
    EXPECT_FALSE(harness.restarted());
}

TEST(HeadlessShell, an_exception_on_the_main_thread_comes_out_of_the_call_made_on_another_thread) {
    Harness harness{Builder()};
    harness.runtime().fail("monitors", headless::HeadlessRuntime::Failure::Exception);
    // The harness runs the loop on a thread of its own: this call is carried there.
    ASSERT_FALSE(harness.app().is_main_thread());
    // Written out instead of using EXPECT_THROW because the message is checked too: it shows that
    // the original exception crossed the threads, not a substitute.
    try {
        (void)harness.app().available_monitors();
        ADD_FAILURE() << "no exception came out of the call";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "injected exception: monitors");
    }
    EXPECT_TRUE(harness.on_main([] {})) << "the loop still runs";
    harness.runtime().stop_failing("monitors");
    EXPECT_TRUE(harness.app().available_monitors().has_value());
}

TEST(HeadlessShell, a_failing_setup_ends_the_loop_with_code_1_before_ready) {
    bool ready = false;
    Builder builder;
    builder.setup([](App) -> std::expected<void, std::string> { return std::unexpected(std::string("boom")); });
    // The handler only ever adds to the flag, so a Ready at any time before the exit would stay
    // visible to the check at the end.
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
    // A type without a managed state gives null rather than a failure, so callers can probe for
    // optional parts.
    EXPECT_EQ(harness.app().try_state<Other>(), nullptr);
    // States can also be added while the loop is running, not only through the builder.
    harness.app().manage(std::make_shared<Other>());
    EXPECT_NE(harness.app().try_state<Other>(), nullptr);
}

TEST(HeadlessShellDeathTest, a_second_state_of_one_type_is_an_internal_error) {
    Builder builder;
    builder.manage(std::make_shared<Counter>());
    // The statement runs in a child process, so the abort does not take the test program with it.
    // The suite's name ends in DeathTest because GoogleTest runs such suites before the others.
    EXPECT_DEATH(builder.manage(std::make_shared<Counter>()), "state already managed");
}

TEST(HeadlessShell, closing_a_window_can_be_prevented_and_otherwise_destroys_it) {
    std::vector<std::pair<std::string, WindowEventKind>> events;
    Builder builder;
    builder.on_window_event([&](App, const Window& window, const WindowEvent& event) {
        events.emplace_back(window.label(), event.kind);
        // Only the main window objects; the other one shows what happens to a close request that
        // nobody prevents.
        if (window.label() == "main" && event.kind == WindowEventKind::CloseRequested) event.prevent_close();
    });
    Harness harness{std::move(builder)};
    shell::WindowConfig other;
    other.label = "workbench-a";
    other.url = "index.html";
    ASSERT_TRUE(harness.app().create_window(other).has_value());

    ASSERT_TRUE(harness.app().get_window("main")->close().has_value());
    ASSERT_TRUE(harness.app().get_window("workbench-a")->close().has_value());
    // Lets the main thread finish with both closes before the test reads the list that the handler
    // fills.
    harness.on_main([] {});
    EXPECT_TRUE(harness.app().get_window("main").has_value());
    EXPECT_FALSE(harness.app().get_window("workbench-a").has_value());
    // The main window has a request but no Destroyed after it, while the other has both, in that
    // order.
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
    harness.runtime().stop_failing("window.show");
    // The same window works again, so the injected failure left nothing broken behind.
    EXPECT_TRUE(harness.app().get_window("main")->show().has_value());
}

TEST(HeadlessShell, tray_menu_events_reach_the_tray_handler_and_texts_are_recorded) {
    std::vector<std::string> clicked;
    Harness harness{Builder()};
    auto app = harness.app();
    auto quit = app.create_menu_item("quit", "Quit").value();
    TrayConfig config;
    config.id = "main";
    // The menu holds a handle to the item, not a copy of its text, so the item can be renamed
    // after the tray exists.
    config.menu = {quit};
    config.tooltip = "Kelowyn";
    config.on_menu_event = [&](App, const std::string& id) { clicked.push_back(id); };
    ASSERT_TRUE(app.create_tray(config).has_value());
    harness.fire_menu_event("main", "quit");
    // Read without a lock or a wait: this relies on fire_menu_event returning only after the
    // handler has run.
    EXPECT_EQ(clicked, std::vector<std::string>{"quit"});
    ASSERT_TRUE(app.tray_by_id("main")->set_tooltip("busy").has_value());
    EXPECT_EQ(harness.runtime().tray("main")->tooltip, "busy");
    // Text outside ASCII must come back unchanged.
    ASSERT_TRUE(quit.set_text("退出").has_value());
    EXPECT_EQ(quit.text().value(), "退出");
    EXPECT_FALSE(app.tray_by_id("other").has_value());
}

TEST(HeadlessShell, message_dialogs_are_written_as_one_line_to_standard_error) {
    Harness harness{Builder()};
    // Capturing has to begin before the dialog is shown, and the line must be written by the time
    // message_dialog returns.
    testing::internal::CaptureStderr();
    harness.app().message_dialog("Kelowyn", "Something happened");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Kelowyn: Something happened\n");
    ASSERT_EQ(harness.dialogs().size(), 1u);
    EXPECT_EQ(harness.dialogs()[0].text, "Something happened");
}

TEST(HeadlessShell, has_no_desktop_to_hand_targets_or_file_choices_to) {
    Harness harness{Builder()};
    const App app = harness.app();
    EXPECT_FALSE(app.has_desktop());
    // Each of these requests is refused with an error the caller can handle, and none of them
    // pretends to have worked.
    EXPECT_EQ(app.open_with_desktop("https://kelowyn.example", DesktopTarget::Url).error(), "no desktop");
    EXPECT_EQ(app.reveal_with_desktop("/tmp").error(), "no desktop");
    EXPECT_EQ(app.choose_files(FileDialogOptions{}).error(), "no desktop");
}

TEST(HeadlessShell, plugins_get_scripts_navigation_shortcuts_second_instances_and_commands) {
    int second = 0;
    std::string pressed;
    Plugin plugin;
    plugin.name = "guard";
    plugin.frame_script = "/* frame */";
    // The return value decides: false cancels the navigation, so only addresses with the scheme
    // kelo get through.
    plugin.on_navigation = [](const Window&, const Url& url) { return url.scheme == "kelo"; };
    plugin.on_second_instance = [&](App, const std::vector<std::string>&, const std::string&) { ++second; };
    plugin.on_global_shortcut = [&](App, const std::string& s, ShortcutState) { pressed = s; };
    plugin.on_invoke = [](App, const std::string& command, InvokeRequest& request) {
        // False means that the command is not this plugin's, which leads to the "not found" error
        // checked at the end. The name arrives without its prefix: "plugin:guard|ping" is seen
        // here as "ping".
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
    // A relative address has no base to resolve against here, and the one below has an unclosed
    // bracket, so neither can be parsed.
    EXPECT_FALSE(harness.navigate("main", "/index.html"));
    EXPECT_FALSE(harness.navigate("main", "http://[::1/"));
    // The hook allows whatever it is asked about, so the two refusals above were made without it.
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
    // Without an explicit origin the call is accepted, which shows that the handler works before
    // the foreign one is tried.
    EXPECT_TRUE(harness.invoke("main", "anything").has_value());
    auto refused = harness.invoke("main", "anything", Json::object(), "https://evil.example");
    EXPECT_EQ(refused.error(), "Command anything not allowed by ACL");
    // The count stays at the one accepted call: the refusal came before the handler, not from it.
    EXPECT_EQ(handled, 1);
}

TEST(HeadlessShell, emits_are_recorded_with_their_target) {
    Harness harness{Builder()};
    harness.app().emit("a:b", Json{{"x", 1}});
    harness.app().emit_to("main", "c:d", nullptr);
    auto emits = harness.emits();
    ASSERT_EQ(emits.size(), 2u);
    // An emit to everyone has no target, which keeps it apart from one addressed to a window.
    EXPECT_FALSE(emits[0].target.has_value());
    EXPECT_EQ(emits[1].target, "main");
    EXPECT_EQ(emits[0].payload["x"], 1);
}

TEST(HeadlessShell, before_the_loop_starts_the_building_thread_is_the_main_thread) {
    // Built without the harness, so no loop is running and no other thread has been made the main
    // one.
    auto runtime = Builder().build(headless::minimal_context(), headless::backend());
    ASSERT_TRUE(runtime.has_value()) << runtime.error();
    const App app = (*runtime)->app();
    EXPECT_TRUE(app.is_main_thread());
    auto main = app.get_window("main");
    ASSERT_TRUE(main.has_value());
    ASSERT_TRUE(main->show().has_value());
    EXPECT_TRUE(main->is_visible().value());
    bool ran = false;
    ASSERT_TRUE(app.run_on_main_thread([&] { ran = true; }).has_value());
    EXPECT_TRUE(ran);
    bool elsewhere = true;
    // Joined at once, so the flag is written before it is read. It starts as true, so a thread
    // that set nothing would fail the check.
    std::thread([&] { elsewhere = app.is_main_thread(); }).join();
    EXPECT_FALSE(elsewhere);
}

TEST(HeadlessShell, the_backend_comes_from_the_factory_given_to_build) {
    // The factory fails in place of a backend without a display; build must pass the text on
    // unchanged.
    auto failed =
        Builder().build(headless::minimal_context(), []() -> std::expected<std::shared_ptr<Runtime>, std::string> {
            return std::unexpected(std::string("no display"));
        });
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), "no display");
}

TEST(HeadlessShell, handlers_on_the_main_thread_call_window_operations_at_once) {
    std::optional<bool> visible_after_hide;
    Builder builder;
    builder.on_window_event([&](App, const Window& window, const WindowEvent& event) {
        // Restricts the work to the event fired below, so that no other kind of event can set the
        // result.
        if (event.kind != WindowEventKind::Focused) return;
        // ASSERT_TRUE leaves only this lambda. The optional then stays empty and the comparison at
        // the end fails as well.
        ASSERT_TRUE(window.show().has_value());
        ASSERT_TRUE(window.hide().has_value());
        // Has to see the hide just made: operations called on the main thread run in place, where
        // waiting for a later turn would block the very thread that must carry them out.
        visible_after_hide = window.is_visible().value();
    });
    Harness harness{std::move(builder)};
    WindowEvent focused;
    focused.kind = WindowEventKind::Focused;
    harness.fire_window_event("main", focused);
    EXPECT_EQ(visible_after_hide, false);
}

TEST(HeadlessShell, after_the_loop_has_ended_operations_fail_with_the_loop_ended_text) {
    Harness harness{Builder()};
    const App app = harness.app();
    // The handles must be taken while the loop runs, since afterwards the lookup finds no window.
    const Window main = *app.get_window("main");
    auto item = app.create_menu_item("quit", "Quit").value();
    app.exit(0);
    ASSERT_EQ(harness.wait_for_exit(), 0);

    // A configuration that is valid apart from its new label, so that a refusal can only come from
    // the ended loop.
    shell::WindowConfig other = headless::minimal_context().windows.front();
    other.label = "other";
    // The calls are made while this table is being built, which is why it stands after
    // wait_for_exit.
    const std::pair<const char*, std::string> failures[] = {
        {"show", error_of(main.show())},
        {"set_size", error_of(main.set_size({10, 10}))},
        {"close", error_of(main.close())},
        {"snapshot", error_of(main.snapshot())},
        {"menu text", error_of(item.set_text("x"))},
        {"create_window", error_of(app.create_window(other))},
        {"create_tray", error_of(app.create_tray(tray_config("main")))},
        {"register_shortcut", error_of(app.register_shortcut("Alt+Space"))},
        {"run_on_main_thread", error_of(app.run_on_main_thread([] {}))},
    };
    for (const auto& [name, error] : failures) EXPECT_EQ(error, "the event loop has ended") << name;
    // These queries have no room for an error, so an ended application looks like one without
    // windows or shortcuts.
    EXPECT_FALSE(app.get_window("main").has_value());
    EXPECT_TRUE(app.windows().empty());
    EXPECT_FALSE(app.is_shortcut_registered("Alt+Space"));
    // An emit returns nothing, so after the end it is dropped silently.
    app.emit("dropped", nullptr);
    EXPECT_TRUE(harness.emits().empty());
}

// Kept as a managed state of the very application its handles point to. Owning handles would close
// a circle in which neither side is ever released.
struct HandleHolder {
    App app;
    Window window;
    MenuItem item;
};

TEST(HeadlessShell, handles_kept_in_states_do_not_keep_the_application_alive) {
    std::weak_ptr<Runtime> runtime;
    std::shared_ptr<HandleHolder> holder;
    {
        Builder builder;
        builder.setup([](App app) -> std::expected<void, std::string> {
            auto item = app.create_menu_item("show", "Show");
            if (!item) return std::unexpected(item.error());
            app.manage(std::make_shared<HandleHolder>(HandleHolder{app, *app.get_window("main"), *item}));
            TrayConfig tray = tray_config("main", {*item});
            // The handler captures the application as well, a second place where an owning handle
            // would form such a circle.
            tray.on_menu_event = [app](App, const std::string&) { app.show_application(); };
            if (auto made = app.create_tray(std::move(tray)); !made) return std::unexpected(made.error());
            return {};
        });
        Harness harness{std::move(builder)};
        // Held weakly so that the test itself does not keep the runtime alive.
        runtime = harness.app().runtime();
        // Keeps the state, and the handles in it, beyond the end of the harness, so they can be
        // tried once the runtime is gone.
        holder = harness.app().state<HandleHolder>();
    }
    EXPECT_TRUE(runtime.expired());
    EXPECT_EQ(holder->window.show().error(), "the event loop has ended");
    EXPECT_EQ(holder->item.text().error(), "the event loop has ended");
    EXPECT_EQ(holder->app.try_state<HandleHolder>(), nullptr);
    // The configuration can still be read: the handle reaches it without the runtime.
    EXPECT_EQ(holder->app.context().product_name, "Kelowyn");
}

TEST(HeadlessShell, emits_from_other_threads_are_queued_for_the_main_thread_without_waiting) {
    Harness harness{Builder()};
    const App app = harness.app();
    std::promise<void> gate;
    // Holds the main thread until the gate opens. The future is shared because a plain one can
    // only be moved, which would leave the lambda impossible to copy.
    ASSERT_TRUE(app.run_on_main_thread([opened = gate.get_future().share()] { opened.wait(); }).has_value());
    // The main thread is held; an emit that waited for it would not return.
    auto emitted = std::async(std::launch::async, [&] { app.emit_to("main", "a:b", 1); });
    // The time limit turns an emit that waits for the main thread into a failed check instead of a
    // test that hangs.
    const bool returned = emitted.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    // Opened before anything is checked. Otherwise a blocked emit would never finish, and the
    // destructor of its future would wait for it forever.
    gate.set_value();
    EXPECT_TRUE(returned);
    const auto emits = harness.emits();
    ASSERT_EQ(emits.size(), 1u);
    EXPECT_EQ(emits[0].event, "a:b");
    EXPECT_EQ(emits[0].target, "main");
}

struct ThrowCase {
    const char* command;
    const char* rejection;
};

TEST(HeadlessShell, an_exception_below_a_command_rejects_it_as_an_internal_error_and_the_host_goes_on) {
    Builder builder;
    builder.invoke_handler([](App, InvokeRequest& request) {
        if (request.command == "allocate") throw std::bad_alloc();
        if (request.command == "fail") throw std::runtime_error("disk on fire");
        if (request.command == "ok") {
            request.resolver.resolve("fine");
            return true;
        }
        return false;
    });
    Plugin plugin = plugin_named("broken");
    // Throws an int, which is no std::exception and has no message, hence the text "unknown
    // exception" below.
    plugin.on_invoke = [](App, const std::string&, InvokeRequest&) -> bool { throw 7; };
    builder.plugin(plugin);
    Harness harness{std::move(builder)};

    const ThrowCase cases[] = {
        {"allocate", "internal error: std::bad_alloc"},
        {"fail", "internal error: disk on fire"},
        {"plugin:broken|anything", "internal error: unknown exception"},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        auto reply = harness.invoke("main", c.command);
        // Read without another turn of the main thread, so the line must have been written before
        // the rejection reached the caller.
        const std::string logged = testing::internal::GetCapturedStderr();
        ASSERT_FALSE(reply.has_value()) << c.command;
        EXPECT_EQ(reply.error(), c.rejection);
        EXPECT_EQ(logged, std::string(c.rejection) + "\n");
        // A normal command follows each failure, to show that the exception did not stop the loop
        // or spoil the next reply.
        EXPECT_EQ(harness.invoke("main", "ok").value(), "fine") << "after " << c.command;
    }
}

TEST(HeadlessShell, a_handler_that_replied_before_it_threw_keeps_its_reply) {
    Builder builder;
    builder.invoke_handler([](App, InvokeRequest& request) -> bool {
        // The reply is final once given. The exception that follows can no longer reject the
        // command and only reaches the log.
        request.resolver.resolve("done");
        throw std::runtime_error("late");
    });
    Harness harness{std::move(builder)};
    testing::internal::CaptureStderr();
    EXPECT_EQ(harness.invoke("main", "anything").value(), "done");
    harness.on_main([] {});  // the reply came first; let the delivery finish its report
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "internal error: late\n");
}

}  // namespace
