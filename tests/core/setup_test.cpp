// What the host registers before the application is built, and what its set-up does
// once the event loop is ready.

#include <gtest/gtest.h>
#include <signal.h>

#include "core/host_fixture.hpp"
#include "lib/global_shortcut.hpp"
#include "notch/notch.hpp"
#include "preview_escape/preview_escape.hpp"
#include "space_browser/space_browser.hpp"
#include "support/case_name.hpp"
#include "telemetry/telemetry.hpp"
#include "updater/jobs.hpp"
#include "updater/state.hpp"
#include "workbench/session.hpp"

namespace core_test {
namespace {

// Wiring loads the state files of the home directory, so each test has its own.
class Wiring : public ::testing::Test {
protected:
    // The order of these two members matters: scoped_home is built from home.path(), and being
    // declared last it is destroyed first, so the override ends before the directory object goes.
    test_support::TempDir home;
    test_support::ScopedHome scoped_home{home.path()};
};

// Wires a fresh builder and reads the names back in registration order. No runtime is built, so
// the result shows what lib::wire registers and nothing that set-up adds.
std::vector<std::string> plugin_names(lib::Reporting reporting) {
    shell::Builder builder;
    lib::wire(builder, reporting);
    std::vector<std::string> names;
    for (const auto& plugin : builder.plugins()) names.push_back(plugin.name);
    return names;
}

TEST_F(Wiring, plugins_are_registered_in_start_order_without_the_relay_when_reporting_is_off) {
    // Comparing whole vectors pins the order as well as the content, so a plugin that is added,
    // dropped or moved fails here.
    EXPECT_EQ(plugin_names(lib::Reporting::Off),
              (std::vector<std::string>{"single-instance", "deep-link", "updater", "floating-panel", "navigation-guard",
                                        "preview-escape", "frame-voice", "space-browser", "opener", "shell", "dialog",
                                        "fs", "os", "global-shortcut", "resources"}));
}

TEST_F(Wiring, error_report_relay_comes_after_the_updater_when_reporting_is_on) {
    // Written before telemetry::init, which is given this home and has to return a value for the
    // test to go on.
    test_support::write_file(home / ".kelo" / "config.json", R"({"telemetry": {"crash_reports": true}})");
    // Nothing is reported here, so nothing is ever sent to this address.
    auto reporting =
        telemetry::init({.home = home.path(), .dsn = "http://0123456789abcdef0123456789abcdef@127.0.0.1:9/42"});
    ASSERT_TRUE(reporting.has_value());
    // The relay takes the fourth place, between the updater and the floating panel. The other
    // names keep the order they have without it.
    EXPECT_EQ(plugin_names(lib::Reporting::On),
              (std::vector<std::string>{"single-instance", "deep-link", "updater", "sentry", "floating-panel",
                                        "navigation-guard", "preview-escape", "frame-voice", "space-browser",
                                        "opener", "shell", "dialog", "fs", "os", "global-shortcut", "resources"}));
    // Telemetry is still initialised at this point, so the argument alone decides: the 16 names
    // above lose the relay and 15 remain.
    EXPECT_EQ(plugin_names(lib::Reporting::Off).size(), 15u);
}

TEST_F(Wiring, single_instance_plugin_answers_a_second_launch) {
    shell::Builder builder;
    lib::wire(builder, lib::Reporting::Off);
    // front() is the single-instance plugin because it is registered first. Only the presence of
    // the handler is checked here; it is not called.
    EXPECT_TRUE(builder.plugins().front().on_second_instance);
}

TEST_F(Wiring, managed_states_start_empty_and_set_up_states_come_later) {
    shell::Builder builder;
    lib::wire(builder, lib::Reporting::Off, sidecar_test::test_settings(4242));
    // The runtime is built but set-up is not run, so every state found below was put there by
    // lib::wire or the build itself.
    auto runtime = builder.build(shell::headless::minimal_context(), shell::headless::backend());
    ASSERT_TRUE(runtime.has_value()) << runtime.error();
    const auto app = (*runtime)->app();

    // try_state gives a result that tests false when the state is not managed, so each lookup is
    // asserted before it is dereferenced.
    auto escape = app.try_state<escape_priority::EscapePriority>();
    ASSERT_TRUE(escape);
    EXPECT_FALSE(escape->main_focused);
    EXPECT_FALSE(escape->blocked);

    auto update = app.try_state<updater::UpdateState>();
    ASSERT_TRUE(update);
    // with_slots hands the inner slots to the lambda and passes its answer back, so all seven
    // slots are looked at in one call.
    EXPECT_TRUE(update->with_slots([](const updater::UpdateStateInner& slots) {
        return !slots.artifact && !slots.auto_job_id && !slots.display_candidate && !slots.install &&
               !slots.download && !slots.downloaded && !slots.ready;
    }));

    auto sidecar = app.try_state<sidecar::SidecarState>();
    ASSERT_TRUE(sidecar);
    // The port given to test_settings comes back unchanged, which shows that the third argument of
    // lib::wire reaches the managed state. The checks after it hold because no process has been
    // started yet.
    EXPECT_EQ(sidecar->settings().port, 4242);
    EXPECT_FALSE(sidecar->child_pid().has_value());
    EXPECT_FALSE(sidecar->start_time().has_value());
    EXPECT_EQ(sidecar->startup_crashes(), 0u);
    EXPECT_FALSE(sidecar->shutting_down());
    EXPECT_FALSE(sidecar->update_install_in_progress());
    EXPECT_FALSE(sidecar->watchdog_running());

    auto voice_hotkey = app.try_state<lib::VoiceHotkeyState>();
    ASSERT_TRUE(voice_hotkey);
    EXPECT_FALSE(voice_hotkey->recording);
    EXPECT_FALSE(voice_hotkey->processing);
    EXPECT_EQ(voice_hotkey->shortcut, std::nullopt);

    auto keep_alive = app.try_state<keepalive::KeepAliveState>();
    ASSERT_TRUE(keep_alive);
    EXPECT_EQ(keep_alive->activity, nullptr);

    auto session = app.try_state<workbench::session::WindowSession>();
    ASSERT_TRUE(session);
    // The path lies under the temporary home, so the session takes its location from the home
    // directory that the fixture has put in place by then.
    EXPECT_EQ(session->path(), home / ".kelo" / "workbench-windows.json");
    EXPECT_FALSE(session->is_exiting());

    // These two are managed by set-up, and the tests that launch the host find them afterwards.
    // Managing them during wiring would make both checks fail.
    EXPECT_FALSE(app.try_state<i18n::TrayLabels>());
    EXPECT_FALSE(app.try_state<notch::NotchState>());
}

TEST_F(Wiring, production_wiring_uses_the_sidecar_port) {
    shell::Builder builder;
    lib::wire(builder, lib::Reporting::Off);
    auto runtime = builder.build(shell::headless::minimal_context(), shell::headless::backend());
    ASSERT_TRUE(runtime.has_value());
    // No settings are passed to lib::wire here, so its own default has to supply this port.
    EXPECT_EQ((*runtime)->app().state<sidecar::SidecarState>()->settings().port, 19720);
}

// The language is what the host is launched with; show and quit are the labels expected for it.
struct TrayCase {
    std::string name;
    std::string language;
    std::string show;
    std::string quit;
};

// HostFixture already brings the gtest base class, so only the parameter interface is added.
// TestWithParam would bring in a second ::testing::Test.
class SetUpTray : public HostFixture, public ::testing::WithParamInterface<TrayCase> {};

TEST_P(SetUpTray, tray_main_lists_show_before_quit_in_the_interface_language) {
    // The empty first argument means that nothing is prepared on the runtime before set-up; only
    // the language differs between the cases.
    launch({}, GetParam().language);
    const auto tray = runtime().tray("main");
    ASSERT_TRUE(tray.has_value());
    EXPECT_EQ(tray->tooltip, "Kelowyn");
    // The ids are the same in both languages and their order is the order in the menu. The visible
    // texts are looked up by id below.
    EXPECT_EQ(tray->menu_item_ids, (std::vector<std::string>{"show", "quit"}));
    EXPECT_EQ(tray->icon_size, 32u);
    EXPECT_TRUE(tray->icon_as_template);
    EXPECT_EQ(runtime().menu_item("show"), GetParam().show);
    EXPECT_EQ(runtime().menu_item("quit"), GetParam().quit);

    // Set-up keeps the two menu items in a managed state, so that later code can reach them by
    // handle and change their text.
    auto labels = app().try_state<i18n::TrayLabels>();
    ASSERT_TRUE(labels);
    EXPECT_EQ(labels->show.id(), "show");
    EXPECT_EQ(labels->quit.id(), "quit");
}

TEST_P(SetUpTray, tray_labels_share_the_menu_items_so_a_language_switch_shows_in_the_tray) {
    launch({}, GetParam().language);
    // Each case switches to the other language, en-US to zh-CN and zh-CN to en, so a label that
    // did not change cannot pass.
    const bool to_chinese = GetParam().language == "en-US";
    ASSERT_TRUE(harness().invoke("main", "set_native_language", shell::Json{{"language", to_chinese ? "zh-CN" : "en"}}));
    // The text is read from the runtime's menu items and not from TrayLabels. It changes only if
    // the command relabels the very items that the tray shows.
    EXPECT_EQ(runtime().menu_item("show"), to_chinese ? "显示窗口" : "Show Window");
    EXPECT_EQ(runtime().menu_item("quit"), to_chinese ? "退出 Kelowyn" : "Quit Kelowyn");
}

INSTANTIATE_TEST_SUITE_P(Languages, SetUpTray,
                         ::testing::Values(TrayCase{"english", "en-US", "Show Window", "Quit Kelowyn"},
                                           TrayCase{"chinese", "zh-CN", "显示窗口", "退出 Kelowyn"}),
                         test_support::case_name);

class SetUp : public HostFixture {};

TEST_F(SetUp, keep_alive_is_begun_once_after_the_tray_exists) {
    // The capture has to exist before launch, because the line it looks for is written during
    // set-up.
    test_support::StderrCapture err;
    launch();
    // One activity was begun and one is still held, so it was neither begun twice nor released.
    // That it comes after the tray is shown by FailingSetUp, where a failing tray leaves the count
    // at 0.
    EXPECT_EQ(activities->begun(), 1);
    EXPECT_EQ(activities->held(), 1);
    EXPECT_NE(app().state<keepalive::KeepAliveState>()->activity, nullptr);
    EXPECT_TRUE(err.contains("[keepalive] macOS App Nap suppressed (options=0xffffff)\n")) << err.text();
}

TEST_F(SetUp, the_main_window_gets_the_frame_scripts_in_start_order) {
    launch();
    const auto scripts = main_window().scripts;
    // An assertion and not an expectation, because the lines below index the vector up to 2.
    ASSERT_EQ(scripts.size(), 3u);
    EXPECT_EQ(scripts[0], preview_escape::frame_script());
    // The frame-voice script carries this launch's key, so only its frame is fixed.
    EXPECT_TRUE(scripts[1].starts_with("(() => {")) << scripts[1].substr(0, 40);
    EXPECT_NE(scripts[1].find("installFrameVoice(["), std::string::npos);
    // Same relative order as in the plugin list: preview-escape, frame-voice, space-browser.
    EXPECT_EQ(scripts[2], space_browser::frame_script());
}

TEST_F(SetUp, the_window_session_is_read_from_the_home_directory_before_the_application_starts) {
    // The file has to be on disk before launch, since the session is loaded while the host is
    // wired. The two entries have the same null value and differ only in their key, so the key
    // decides which one is restored.
    test_support::write_file(dir / ".kelo" / "workbench-windows.json", R"({"w1":null,"Bad":null})", 0600);
    launch();
    const auto session = app().state<workbench::session::WindowSession>();
    EXPECT_TRUE(session->should_restore("w1"));
    EXPECT_FALSE(session->should_restore("Bad"));
}

TEST_F(SetUp, the_main_window_comes_back_where_the_placement_file_put_it) {
    test_support::write_file(dir / ".kelo" / "window-state.json",
                             R"({"main":{"bounds":{"x":100.0,"y":80.0,"width":1000.0,"height":700.0,"frame_width":0.0,)"
                             R"("frame_height":0.0},"screen":{"id":null,"name":"Headless","x":0,"y":0},)"
                             R"("maximized":false,"fullscreen":false}})",
                             0600);
    launch();
    // The file holds logical units and the window reports physical pixels. The headless screen has
    // a factor of 2 here: 100 and 80 become 200 and 160, and 1000 by 700 becomes 2000 by 1400.
    EXPECT_EQ(main_window().outer_position, (shell::PhysicalPosition{200, 160}));
    EXPECT_EQ(main_window().inner_size, (shell::PhysicalSize{2000, 1400}));
}

TEST_F(SetUp, escape_leaves_the_application_menu_about_a_second_after_set_up) {
    shell::AppMenu menu{"", {shell::AppMenuItem{"exit-full-screen", "Exit Full Screen",
                                                std::string(shell::escape_key_equivalent), {.command = true}, {}}}};
    // The callback runs before set-up, so the menu with the Escape key is already in place when
    // set-up arranges for the key to be removed.
    launch([&](HeadlessRuntime& runtime) { ASSERT_TRUE(runtime.app().set_application_menu(menu)); });
    // The removal comes some time after launch returns, hence the polling. Only the key equivalent
    // is cleared; the item itself stays and is still read at index 0.
    EXPECT_TRUE(eventually([&] { return app().application_menu()->items[0].key_equivalent.empty(); }));
}

TEST_F(SetUp, navigations_away_from_the_application_are_cancelled_and_logged) {
    launch();
    test_support::StderrCapture err;
    EXPECT_TRUE(harness().navigate("main", "kelo://localhost/index.html"));
    EXPECT_FALSE(harness().navigate("main", "https://example.com/private"));
    // The expected text breaks off right after the host name, so the path "/private" must not
    // reach the log. Only the origin of a blocked address is written.
    EXPECT_TRUE(err.contains("[navigation-guard] blocked WebView navigation window=main destination=https://example.com\n"))
        << err.text();
}

TEST_F(SetUp, main_focused_is_false_when_main_has_no_focus_at_set_up) {
    launch();
    // Counterpart of the next test: without a focused window, set-up leaves the flag at its
    // initial false.
    EXPECT_FALSE(app().state<escape_priority::EscapePriority>()->main_focused);
}

TEST_F(SetUp, main_focused_is_true_when_main_has_the_focus_at_set_up) {
    // The focus is given in the callback, before set-up runs, so the flag has to pick up a focus
    // that already exists.
    launch([](HeadlessRuntime& runtime) {
        ASSERT_TRUE(runtime.app().get_window("main")->set_focus().has_value());
    });
    EXPECT_TRUE(app().state<escape_priority::EscapePriority>()->main_focused);
}

TEST_F(SetUp, without_a_screen_the_fallback_notch_geometry_is_logged_and_stored) {
    test_support::StderrCapture err;
    launch();
    // The line is matched as a whole up to its newline, so the field order and the one-decimal
    // format are pinned too. The top edge is 900, the full screen height, and not 0.
    EXPECT_TRUE(err.contains("Detected notch geometry: NotchGeometry { has_physical_notch: false, notch_width: 140.0, "
                             "notch_height: 32.0, screen_width: 1440.0, screen_height: 900.0, screen_left_x: 0.0, "
                             "screen_top_y: 900.0, revision: 0 }\n"))
        << err.text();
    auto notch_state = app().try_state<notch::NotchState>();
    ASSERT_TRUE(notch_state);
    // The runtime part is guarded by this mutex, and the lock is held for all the reads below. It
    // is declared after notch_state, so it is released before that handle goes.
    std::lock_guard lock(notch_state->mutex);
    EXPECT_EQ(notch_state->runtime.presentation, 0u);
    EXPECT_FALSE(notch_state->runtime.geometry.has_physical_notch);
    EXPECT_EQ(notch_state->runtime.geometry.notch_width, 140);
    EXPECT_EQ(notch_state->runtime.geometry.notch_height, 32);
    EXPECT_EQ(notch_state->runtime.geometry.screen_width, 1440);
    EXPECT_EQ(notch_state->runtime.geometry.screen_height, 900);
    EXPECT_EQ(notch_state->runtime.geometry.screen_left_x, 0);
    EXPECT_EQ(notch_state->runtime.geometry.screen_top_y, 900);
    EXPECT_EQ(notch_state->runtime.geometry.revision, 0u);
}

TEST_F(SetUp, notch_overlay_is_created_hidden_and_click_through_and_answers_its_commands) {
    launch();
    const auto notch = runtime().window("notch");
    ASSERT_TRUE(notch.has_value());
    EXPECT_FALSE(notch->visible);
    EXPECT_TRUE(notch->ignores_cursor_events);
    // The command answers from the same fallback geometry that set-up logs when there is no
    // screen, hence the width of 1440.
    EXPECT_EQ(harness().invoke("notch", "get_notch_geometry").value()["screen_width"], 1440.0);
    // Id 0 matches the presentation number the state starts with, so the call is accepted and
    // replies with null.
    EXPECT_EQ(harness().invoke("notch", "hide_notch_window", base::Json{{"presentationId", 0}}),
              shell::Reply(base::Json(nullptr)));
    // The arguments are the same as above and only the calling window differs, so the refusal
    // depends on who calls.
    EXPECT_EQ(harness().invoke("main", "hide_notch_window", base::Json{{"presentationId", 0}}),
              shell::Reply(std::unexpected(std::string("Only the notch can dismiss itself"))));
}

TEST_F(SetUp, sidecar_is_started_on_the_configured_port_held_and_watched) {
    test_support::StderrCapture err;
    launch();
    // The sidecar is a process of its own, so the file with its environment may appear only after
    // launch has returned.
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(dir.path() / "env"); }));
    const std::string env = test_support::read_file(dir.path() / "env");
    // The closing newline belongs to the search text: without it, port 4242 would also be found in
    // 42420.
    EXPECT_NE(env.find("KELO_WS_PORT=" + std::to_string(state().settings().port) + "\n"), std::string::npos) << env;
    EXPECT_TRUE(sidecar_pid().has_value());
    EXPECT_TRUE(state().start_time().has_value());
    EXPECT_TRUE(state().watchdog_running());
    // The update-control service started before the sidecar, which got its port and token.
    const auto control = app().try_state<updater::jobs::UpdateControl>();
    ASSERT_TRUE(control);
    // A newline on both sides makes the match cover a whole line, so neither a longer variable
    // name nor a longer number can satisfy it.
    EXPECT_NE(env.find("\nKELO_UPDATE_CONTROL_PORT=" + std::to_string(control->port) + "\n"), std::string::npos);
    EXPECT_NE(env.find("\nKELO_UPDATE_CONTROL_TOKEN=" + control->token + "\n"), std::string::npos);
    EXPECT_FALSE(err.contains("Automatic updates unavailable")) << err.text();
    // The token goes to the sidecar through its environment and must not show up in the log.
    EXPECT_FALSE(err.contains(control->token)) << err.text();
}

TEST_F(SetUp, update_job_status_reports_the_running_service) {
    launch();
    // Comparing compact JSON text pins the key order and the explicit null job as well. The
    // version is taken from the application context, so a version change does not break the test.
    EXPECT_EQ(base::to_json_compact(harness().invoke("main", "get_update_job_status").value()),
              R"({"supported":true,"currentVersion":")" + base::to_string(app().context().package.version) +
                  R"(","job":null})");
}

TEST_F(SetUp, update_control_service_that_cannot_start_is_logged_and_the_sidecar_starts_without_it) {
    // Content that cannot be parsed as a job makes the start of the service fail. It has to be
    // written before launch, because set-up reads it.
    test_support::write_file(dir / ".kelo" / "updates" / "desktop-job.json", "not a job");
    test_support::StderrCapture err;
    launch();
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(dir.path() / "env"); }));
    const std::string env = test_support::read_file(dir.path() / "env");
    EXPECT_TRUE(err.contains("Automatic updates unavailable: update_receipt_invalid: ")) << err.text();
    // Only the variable names are searched for, so even an empty value in the sidecar's
    // environment would fail.
    EXPECT_EQ(env.find("KELO_UPDATE_CONTROL_PORT"), std::string::npos);
    EXPECT_EQ(env.find("KELO_UPDATE_CONTROL_TOKEN"), std::string::npos);
    // The state is managed only when the service has started, so its absence tells other code that
    // there is no service.
    EXPECT_FALSE(app().try_state<updater::jobs::UpdateControl>());
    // The command still succeeds without the service: it reports supported as false together with
    // a reason, not an error reply.
    EXPECT_EQ(base::to_json_compact(harness().invoke("main", "get_update_job_status").value()),
              R"({"supported":false,"reason":"update_native_unavailable","currentVersion":")" +
                  base::to_string(app().context().package.version) + R"(","job":null})");
}

TEST_F(SetUp, sidecar_that_cannot_start_emits_spawn_failed_and_the_watchdog_still_runs) {
    test_support::StderrCapture err;
    ::setenv("PATH", dir.path().c_str(), 1);
    // PATH now holds only the test's own directory and the resource directory cannot be resolved,
    // so no program is found to start. That ends in ENOENT, which is error 2.
    launch([](HeadlessRuntime& runtime) { runtime.fail("resource_dir"); });
    EXPECT_TRUE(err.contains("Failed to start sidecar: No such file or directory (os error 2)\n")) << err.text();
    const auto emits = harness().emits();
    ASSERT_FALSE(emits.empty());
    // The failure has to be the first event of all, and without a target it goes to no particular
    // window.
    EXPECT_EQ(emits.front().event, "sidecar:error");
    EXPECT_FALSE(emits.front().target.has_value());
    // The exit code is null because no process ever ran that could have returned one.
    EXPECT_EQ(base::to_json_compact(emits.front().payload), R"({"kind":"spawn_failed","fatal":true,"exit_code":null})");
    EXPECT_TRUE(state().watchdog_running());
    // The set-up went on: the notch state exists and Ready showed the main window.
    EXPECT_TRUE(app().try_state<notch::NotchState>());
    EXPECT_TRUE(main_window().visible);
}

// The parameter is the name of the runtime operation that is made to fail.
class FailingSetUp : public HostFixture, public ::testing::WithParamInterface<std::string> {};

TEST_P(FailingSetUp, failure_of_the_tray_menu_or_icon_fails_the_set_up_before_the_sidecar) {
    // Set-up is skipped during launch and called by hand below, so its error can be read as a
    // value. In a normal launch the same failure ends the process, as the death test shows.
    launch([](HeadlessRuntime& runtime) { runtime.fail(GetParam()); }, "en-US", lib::on_run_event, SetUp::Skipped);
    // A default-constructed result counts as success, so the check for failure below passes only
    // if run_setup really stored an error.
    std::expected<void, std::string> done;
    ASSERT_TRUE(harness().on_main([&] { done = lib::run_setup(app()); }));
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error(), "injected failure: " + GetParam());
    // None of the later steps may have happened: no activity, no sidecar process, no watchdog and
    // no environment file.
    EXPECT_EQ(activities->begun(), 0);
    EXPECT_FALSE(sidecar_pid().has_value());
    EXPECT_FALSE(state().watchdog_running());
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "env"));
}

using FailingSetUpDeathTest = FailingSetUp;

TEST_P(FailingSetUpDeathTest, a_set_up_that_fails_ends_the_process_as_an_internal_error) {
    // This style runs the test binary again for the child. A plain fork would copy only the
    // calling thread, while the host needs its other threads too.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The exit with 3 is reached only if the process outlives the failed set-up. It is not
    // SIGABRT, so the test then fails instead of hanging.
    EXPECT_EXIT(
        {
            launch([](HeadlessRuntime& runtime) { runtime.fail(GetParam()); });
            harness().wait_for_exit();
            std::_Exit(3);
        },
        ::testing::KilledBySignal(SIGABRT),
        "internal error: error while running the set-up: injected failure: " + GetParam());
}

const auto kTrayOperations = ::testing::Values("tray.create", "menu_item.create");
// Test names may not contain a dot, so the operations are mapped to plain words. Everything but
// "tray.create" becomes "menu_item", so a third operation needs its own branch or the names would
// collide.
const auto kOperationName = [](const auto& operation) {
    return operation.param == "tray.create" ? "tray" : "menu_item";
};

INSTANTIATE_TEST_SUITE_P(Operations, FailingSetUp, kTrayOperations, kOperationName);
INSTANTIATE_TEST_SUITE_P(Operations, FailingSetUpDeathTest, kTrayOperations, kOperationName);

using SetUpDeathTest = HostFixture;

// The host is wired by hand and not through launch, because it has to use the port that the holder
// occupies. The holder is created inside the child and lives until the process ends, so the port
// stays taken throughout. The language is set to "en" to fix the dialog text, and code 1 tells the
// expected exit from the fallback 3.
TEST_F(SetUpDeathTest, port_taken_by_set_up_time_shows_the_conflict_dialog_and_ends_with_code_1) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            test_support::PortHolder holder;
            shell::Builder builder;
            lib::wire(builder, lib::Reporting::Off, sidecar_test::test_settings(holder.port()));
            shell::headless::Harness harness(std::move(builder), shell::headless::minimal_context(),
                                             lib::on_run_event, [](HeadlessRuntime& runtime) {
                                                 (void)i18n::set_native_language(runtime.app(), "en");
                                             });
            harness.wait_for_exit();
            std::_Exit(3);
        },
        ::testing::ExitedWithCode(1), "Kelowyn: Please quit the running Kelo instance first");
}

}  // namespace
}  // namespace core_test
