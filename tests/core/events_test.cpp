// The handlers of application, window and tray events and of a second launch, driven
// through the headless shell on the host's own wiring.

#include <gtest/gtest.h>

#include "base/paths.hpp"
#include "core/host_fixture.hpp"
#include "support/case_name.hpp"
#include "workbench/session.hpp"
#include "window_targets/target.hpp"

namespace core_test {
namespace {

// Feeds application, window, tray and second-launch events to the host's handlers and checks the
// main window, the sidecar, the window session and the exit that follow. Events travel through the
// harness or the headless runtime; the results are read back from window state, emitted events,
// process ids and files. Showing the main window happens twice, at once and again later, so tests
// that count showings first wait until the two from start-up are through. The sidecar's life is
// tied to the windows: closing main hides it and keeps the sidecar, while destroying main stops it
// unless a workbench or remote window remains.
shell::WindowEvent event_of(shell::WindowEventKind kind, bool focused = false) {
    shell::WindowEvent event;
    event.kind = kind;
    event.focused = focused;
    return event;
}

// The 400 by 300 size comes back in the session file that the quit test expects, so the two must
// change together.
shell::WindowConfig window_config(const std::string& label) {
    shell::WindowConfig config;
    config.label = label;
    config.url = "index.html";
    config.width = 400;
    config.height = 300;
    return config;
}

// Launches the host and lets start-up settle, so that each test begins with exactly two showings
// counted.
class Events : public HostFixture {
protected:
    void SetUp() override {
        launch();
        // Ready brought the main window forward twice; let the second one land first.
        ASSERT_TRUE(eventually([&] { return runtime().application_shown() == 2; }));
    }

    // A missing main window counts as not in front, so this can be polled without checking for the
    // window first.
    bool main_in_front() {
        const auto main = runtime().window("main");
        return main && main->visible && !main->minimized && main->focused;
    }

    // The ASSERTs return from this helper alone; a failed one still marks the test as failed, but
    // the caller runs on.
    void put_main_away() {
        const auto main = app().get_window("main");
        ASSERT_TRUE(main.has_value());
        ASSERT_TRUE(main->hide().has_value());
        ASSERT_TRUE(main->minimize().has_value());
    }
};

// A way to ask for the main window. It is called on the main thread, so it delivers straight to
// the runtime and not through the harness.
struct ForwardCase {
    std::string name;
    std::function<void(shell::Runtime&)> trigger;
};

class BringsMainForward : public Events, public ::testing::WithParamInterface<ForwardCase> {};

TEST_P(BringsMainForward, main_window_is_shown_unminimized_and_focused_at_once_and_again_later) {
    int shown_at_once = 0;
    bool in_front_at_once = false;
    // One task on the main thread: the later showing cannot land inside it.
    ASSERT_TRUE(harness().on_main([&] {
        put_main_away();
        // The baseline is taken inside the same task, so the difference counts the showings made
        // by the trigger itself.
        const int before = runtime().application_shown();
        GetParam().trigger(runtime());
        shown_at_once = runtime().application_shown() - before;
        in_front_at_once = main_in_front();
        // Puts the window away a second time, so that being in front afterwards can only come from
        // the later showing.
        put_main_away();
    }));
    EXPECT_EQ(shown_at_once, 1);
    EXPECT_TRUE(in_front_at_once);
    EXPECT_TRUE(eventually([&] { return main_in_front(); }, 2s));
    // Two showings from start-up, one at once and one later make four.
    EXPECT_EQ(runtime().application_shown(), 4);
}

INSTANTIATE_TEST_SUITE_P(
    Triggers, BringsMainForward,
    ::testing::Values(
        ForwardCase{"ready", [](shell::Runtime& r) { r.deliver_run_event({shell::RunEventKind::Ready, {}}); }},
        ForwardCase{"reopen", [](shell::Runtime& r) { r.deliver_run_event({shell::RunEventKind::Reopen, {}}); }},
        ForwardCase{"tray_show", [](shell::Runtime& r) { r.deliver_menu_event("main", "show"); }},
        ForwardCase{"second_instance",
                    [](shell::Runtime& r) { r.deliver_second_instance({"kelowyn", "/tmp/notes.txt"}, "/tmp"); }}),
    test_support::case_name);

TEST_F(Events, second_launch_from_another_thread_brings_main_forward) {
    ASSERT_TRUE(harness().on_main([&] { put_main_away(); }));
    // Called directly on the test's thread, not through on_main. The next line checks without
    // polling, so the first showing must be complete when the call returns.
    lib::on_second_instance(app(), {"kelowyn", "kelo-pair://x"}, "/");
    EXPECT_TRUE(main_in_front());
    EXPECT_TRUE(eventually([&] { return runtime().application_shown() == 4; }));
}

TEST_F(Events, without_a_main_window_showing_only_unhides_the_application) {
    // Really destroys the window, where the close request in a later test is refused and leaves it
    // hidden.
    ASSERT_TRUE(app().get_window("main")->destroy().has_value());
    const int before = runtime().application_shown();
    lib::show_main_window(app());
    // The application is shown once at once even though there is no window to bring forward, and
    // the call does not create a new one.
    EXPECT_EQ(runtime().application_shown(), before + 1);
    EXPECT_FALSE(app().get_window("main").has_value());
}

TEST_F(Events, closing_main_is_refused_and_hides_it_while_the_sidecar_runs_on) {
    ASSERT_TRUE(main_window().visible);
    const auto pid = sidecar_pid();
    ASSERT_TRUE(pid.has_value());
    harness().fire_window_event("main", event_of(shell::WindowEventKind::CloseRequested));
    ASSERT_TRUE(app().get_window("main").has_value());
    EXPECT_FALSE(main_window().visible);
    // The same process id, not just any id, shows that the sidecar was neither stopped nor
    // restarted.
    EXPECT_EQ(sidecar_pid(), pid);

    // The hidden window is the one that comes back, so closing main can be undone from the tray.
    harness().fire_menu_event("main", "show");
    EXPECT_TRUE(main_in_front());
}

TEST_F(Events, closing_another_window_closes_it) {
    ASSERT_TRUE(app().create_window(window_config("settings")).has_value());
    harness().fire_window_event("settings", event_of(shell::WindowEventKind::CloseRequested));
    EXPECT_FALSE(app().get_window("settings").has_value());
    EXPECT_TRUE(sidecar_pid().has_value());
}

// Used to build labels that name a remote sidecar. The destroyed cases set "remote-7" against it,
// a label that does not count as one.
const std::string remote_id = "0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d";

// Opens a secondary window and records it in the window session, as opening one does.
void open_secondary_window(const shell::App& app, const std::string& label) {
    ASSERT_TRUE(app.create_window(window_config(label)).has_value());
    // The session is keyed by the target's key and not by the label: "workbench-w1" is stored as
    // "w1", and "remote-" plus the id as "remote:" plus the id.
    const auto target = workbench::target::Target::from_label(label);
    ASSERT_TRUE(target);
    // No geometry is given, which the session file shows as null.
    app.state<workbench::session::WindowSession>()->opened(target->key(), std::nullopt);
}

std::filesystem::path session_file() { return base::data_dir().value() / "workbench-windows.json"; }

TEST_F(Events, destroyed_secondary_windows_leave_the_window_session_and_remote_ones_tell_main) {
    open_secondary_window(app(), "workbench-w1");
    open_secondary_window(app(), "remote-" + remote_id);
    // Both entries are on disk before the windows close. Without this check, the "{}" expected
    // later could come from a session that had recorded nothing.
    EXPECT_EQ(test_support::read_file(session_file()), R"({"remote:)" + remote_id + R"(":null,"w1":null})");
    harness().fire_window_event("workbench-w1", event_of(shell::WindowEventKind::CloseRequested));
    harness().fire_window_event("remote-" + remote_id, event_of(shell::WindowEventKind::CloseRequested));
    EXPECT_EQ(test_support::read_file(session_file()), "{}");
    std::vector<base::Json> closed;
    // Filters by target as well as by name, so a notice sent to another window would not count.
    // The comparison below allows exactly one, which means closing the workbench window sent none.
    for (const auto& emitted : harness().emits()) {
        if (emitted.event == "kelo:remote-window-closed" && emitted.target == "main") closed.push_back(emitted.payload);
    }
    EXPECT_EQ(closed, std::vector<base::Json>{base::Json("remote-" + remote_id)});
}

// Which window is open beside main when main is destroyed, and whether that window keeps the
// sidecar.
struct DestroyedCase {
    std::string name;
    std::string other_window;  // open beside "main", or empty
    bool sidecar_kept;
};

class DestroyedMain : public Events, public ::testing::WithParamInterface<DestroyedCase> {};

TEST_P(DestroyedMain, sidecar_is_stopped_unless_a_workbench_or_remote_window_is_open) {
    if (!GetParam().other_window.empty()) {
        ASSERT_TRUE(app().create_window(window_config(GetParam().other_window)).has_value());
    }
    const auto pid = sidecar_pid();
    ASSERT_TRUE(pid.has_value());
    harness().fire_window_event("main", event_of(shell::WindowEventKind::Destroyed));
    if (GetParam().sidecar_kept) {
        // An unchanged id together with a live process rules out both a stop and a restart.
        EXPECT_EQ(sidecar_pid(), pid);
        EXPECT_TRUE(test_support::is_alive(*pid));
        EXPECT_FALSE(state().shutting_down());
    } else {
        // The state forgets the process at once, while its actual end is polled for because it may
        // take a moment longer.
        EXPECT_FALSE(sidecar_pid().has_value());
        EXPECT_TRUE(eventually([&] { return !test_support::is_alive(*pid); }));
        EXPECT_TRUE(state().shutting_down());
    }
}

// A prefix alone does not decide: "remote-7" begins like a remote label but names no remote
// sidecar, so the sidecar stops as it does for "settings". A workbench window of a remote keeps it
// running.
INSTANTIATE_TEST_SUITE_P(OtherWindows, DestroyedMain,
                         ::testing::Values(DestroyedCase{"none", "", false},
                                           DestroyedCase{"workbench", "workbench-x", true},
                                           DestroyedCase{"remote", "remote-" + remote_id, true},
                                           DestroyedCase{"remote_workbench", "remote-" + remote_id + "-workbench-x",
                                                         true},
                                           DestroyedCase{"label_naming_no_remote_sidecar", "remote-7", false},
                                           DestroyedCase{"other", "settings", false}),
                         test_support::case_name);

TEST_F(Events, destroying_another_window_leaves_the_sidecar_alone) {
    const auto pid = sidecar_pid();
    // No window called "settings" was opened in this test; the label in the event is enough to
    // drive the handler.
    harness().fire_window_event("settings", event_of(shell::WindowEventKind::Destroyed));
    EXPECT_EQ(sidecar_pid(), pid);
}

TEST_F(Events, only_focus_changes_of_main_reach_main_focused) {
    // Held by reference, so each check below reads the flag as the handler left it.
    auto& main_focused = app().state<escape_priority::EscapePriority>()->main_focused;
    ASSERT_FALSE(main_focused);
    // Both directions are tried: another window gaining focus must not set the flag, and another
    // one losing it must not clear it while main has the focus.
    harness().fire_window_event("other", event_of(shell::WindowEventKind::Focused, true));
    EXPECT_FALSE(main_focused);
    harness().fire_window_event("main", event_of(shell::WindowEventKind::Focused, true));
    EXPECT_TRUE(main_focused);
    harness().fire_window_event("other", event_of(shell::WindowEventKind::Focused, false));
    EXPECT_TRUE(main_focused);
    harness().fire_window_event("main", event_of(shell::WindowEventKind::Focused, false));
    EXPECT_FALSE(main_focused);
    // Other events of "main" leave it alone.
    harness().fire_window_event("main", event_of(shell::WindowEventKind::Focused, true));
    harness().fire_window_event("main", event_of(shell::WindowEventKind::Moved));
    harness().fire_window_event("main", event_of(shell::WindowEventKind::Resized));
    EXPECT_TRUE(main_focused);
}

TEST_F(Events, unknown_tray_item_changes_nothing) {
    const int shown = runtime().application_shown();
    // Putting main away first makes a wrongly handled item visible, since bringing main forward
    // would undo it.
    ASSERT_TRUE(harness().on_main([&] { put_main_away(); }));
    const auto pid = sidecar_pid();
    harness().fire_menu_event("main", "preferences");
    // "show" would have shown the application at once, inside the event.
    EXPECT_EQ(runtime().application_shown(), shown);
    EXPECT_FALSE(main_window().visible);
    EXPECT_EQ(sidecar_pid(), pid);
    // A zero wait just looks whether an exit has been asked for, without giving one time to
    // arrive.
    EXPECT_FALSE(harness().wait_for_exit(0ms).has_value());
}

TEST_F(Events, exit_stops_the_sidecar_and_releases_the_keep_alive) {
    const auto pid = sidecar_pid();
    ASSERT_TRUE(pid.has_value());
    // One activity is held while the host runs, so the zero at the end shows a release and not a
    // hold that was never taken.
    ASSERT_EQ(activities->held(), 1);
    app().exit(7);
    EXPECT_EQ(harness().wait_for_exit(10s), 7);
    EXPECT_FALSE(sidecar_pid().has_value());
    // Checked without polling: the sidecar must be gone by the time the exit is reported, not some
    // time after.
    EXPECT_FALSE(test_support::is_alive(*pid));
    EXPECT_EQ(activities->held(), 0);
}

// Separate from Events because these tests launch the host themselves, one of them with its own
// run-event handler.
class TrayQuit : public HostFixture {};

TEST_F(TrayQuit, quit_freezes_the_window_session_with_the_geometry_of_open_windows) {
    launch();
    open_secondary_window(app(), "workbench-w1");
    test_support::StderrCapture err;
    harness().fire_menu_event("main", "quit");
    EXPECT_EQ(harness().wait_for_exit(10s), 0);
    EXPECT_TRUE(app().state<workbench::session::WindowSession>()->is_exiting());
    // The entry was opened with no geometry, so the position 0,0 and size 400 by 300 were filled
    // in during the quit. An entry removed as the window closed would leave "{}".
    EXPECT_EQ(test_support::read_file(session_file()), R"({"w1":{"x":0,"y":0,"width":400,"height":300}})");
}

TEST_F(TrayQuit, quit_saves_the_placement_of_main) {
    launch();
    // Set as 100,300 and expected in the file as 50.0,150.0, half of each coordinate, so the
    // stored numbers are not the ones passed here.
    ASSERT_TRUE(app().get_window("main")->set_position({100, 300}));
    harness().fire_menu_event("main", "quit");
    EXPECT_EQ(harness().wait_for_exit(10s), 0);
    const auto file = base::data_dir().value() / "window-state.json";
    // Looks for the start of the entry alone, which leaves the size and later fields free to
    // change.
    EXPECT_NE(test_support::read_file(file).find(R"("main":{"bounds":{"x":50.0,"y":150.0,)"), std::string::npos)
        << test_support::read_file(file);
}

TEST_F(TrayQuit, quit_stops_the_sidecar_before_asking_to_exit_and_exits_with_code_0) {
    // Starts at -1 so that three outcomes stay apart: no exit request seen, a sidecar gone at that
    // moment (0), and one still running (1). Atomic because the handler and the test may run on
    // different threads.
    std::atomic<int> held_at_exit_request{-1};
    launch({}, "en-US", [&](shell::App a, const shell::RunEvent& event) {
        if (event.kind == shell::RunEventKind::ExitRequested) {
            held_at_exit_request = a.state<sidecar::SidecarState>()->child_pid().has_value() ? 1 : 0;
        }
        // The wrapper replaces the host's own handler, so each event has to be passed on or the
        // host would not react to it. Looking before passing it on catches the state on arrival of
        // the request.
        lib::on_run_event(a, event);
    });
    const auto pid = sidecar_pid();
    ASSERT_TRUE(pid.has_value());
    test_support::StderrCapture err;
    harness().fire_menu_event("main", "quit");
    EXPECT_EQ(harness().wait_for_exit(10s), 0);
    // The sidecar was gone when the exit was requested, so the quit item stopped it itself and did
    // not leave that to the exit handling.
    EXPECT_EQ(held_at_exit_request, 0);
    EXPECT_FALSE(test_support::is_alive(*pid));
    EXPECT_EQ(activities->held(), 0);
    EXPECT_TRUE(err.contains("[keepalive] macOS App Nap suppression released\n")) << err.text();
}

}  // namespace
}  // namespace core_test
