// The window commands through the application's command table on the headless shell,
// with the window session, the placement store and the paired sidecars in real files
// of a temporary home.

#include "workbench/windows.hpp"

#include <gtest/gtest.h>

#include "base/paths.hpp"
#include "lib/commands.hpp"
#include "shell/harness.hpp"
#include "support/home.hpp"
#include "support/process_fixtures.hpp"
#include "support/temp_dir.hpp"
#include "window_state/store.hpp"
#include "window_state/tracking.hpp"
#include "workbench/session.hpp"
#include "workbench/workbench.hpp"

namespace workbench {
namespace {

using base::Json;
using shell::headless::Harness;
using test_support::eventually;
using test_support::read_file;

const std::string paired_id = "0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d";
const std::string unpaired_id = "ffffffff-4e5f-6a7b-8c9d-0e1f2a3b4c5d";
const std::string em_dash = "\u2014";

// Runs the commands as the application does, from command name and JSON body to window and file. A
// test writes its session file first, then calls start(), then invokes commands under the label of
// a calling window and compares windows and files.
class WorkbenchWindows : public ::testing::Test {
protected:
    // Reads the session file while building, so a recorded session has to be written before this
    // call. The list of paired sidecars may still change afterwards, because the remote restore
    // reads it when invoked.
    void start(Harness::Prepare prepare = {}) {
        shell::Builder builder;
        builder.manage(std::make_shared<session::WindowSession>(session::WindowSession::load()));
        builder.manage(window_state::WindowStates::load());
        builder.invoke_handler(lib::invoke_handler);
        // Placement tracking gets each event first; the end of a window is then also passed to
        // window_destroyed().
        builder.on_window_event([](shell::App app, const shell::Window& window, const shell::WindowEvent& event) {
            window_state::on_event(app, window, event);
            if (event.kind == shell::WindowEventKind::Destroyed) window_destroyed(app, window);
        });
        // Through `prepare` a test can change the headless runtime, for instance to add a second
        // monitor.
        harness.emplace(std::move(builder), shell::headless::minimal_context(), shell::RunHandler{}, std::move(prepare));
    }

    // The paired sidecars file with one sidecar per id, named after it.
    void pair(const std::vector<std::pair<std::string, std::string>>& sidecars) {
        Json list = Json::array();
        for (const auto& [id, name] : sidecars) {
            list.push_back(Json{{"id", id}, {"name", name}, {"routeType", "relay"}, {"endpoint", "e"},
                                {"sidecarDeviceId", "d"}, {"sidecarContentPubKey", "k"}, {"pairedAt", "t"}});
        }
        // Replaces the former file, which lets a test mend a broken list while the application is
        // running.
        test_support::write_file(data() / "desktop-paired-sidecars.json", Json{{"sidecars", list}}.dump(), 0600);
    }

    // `from` is more than a return address: the commands read the caller's label to pick the
    // sidecar and to decide who may restore windows.
    shell::Reply invoke(const std::string& from, const std::string& command, Json body = Json::object()) {
        return harness->invoke(from, command, std::move(body));
    }
    // What the backend holds once the posted restore-and-show tasks have run.
    std::optional<shell::WindowSnapshot> shown(const std::string& label) {
        std::optional<shell::WindowSnapshot> window;
        // Each look stores its snapshot, so the caller gets the last one even if the wait ends
        // before the window is visible.
        eventually([&] {
            window = harness->runtime().window(label);
            return window && window->visible;
        });
        return window;
    }
    std::optional<shell::WindowSnapshot> window(const std::string& label) {
        // The empty task gives tasks posted earlier to the main thread their turn before the
        // snapshot is taken. Unlike shown() this does not wait for visibility, so it suits checks
        // that a window is absent.
        harness->on_main([] {});
        return harness->runtime().window(label);
    }
    // Counts the main window too: 1 means that no secondary window is open.
    std::size_t window_count() const { return harness->app().windows().size(); }
    std::string session_file() const { return read_file(data() / "workbench-windows.json"); }
    std::filesystem::path data() const { return home.path() / ".kelo"; }
    // Needs a started harness, and the reference is good only until that harness is reset.
    session::WindowSession& session() const { return *harness->app().state<session::WindowSession>(); }

    // Members are destroyed in reverse order, so the application in `harness` ends before its home
    // directory goes away.
    test_support::TempDir home;
    test_support::ScopedHome scoped_home{home.path()};
    std::optional<Harness> harness;
};

TEST_F(WorkbenchWindows, opening_a_workbench_builds_it_hidden_records_it_and_shows_and_focuses_it_later) {
    start();
    // The reply comes before the window is shown, which is why the snapshot below is waited for.
    ASSERT_EQ(invoke("main", "open_workbench_window", {{"workbenchId", "w1"}}), Json(nullptr));
    const auto opened = shown("workbench-w1");
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->title, "w1 " + em_dash + " Kelowyn");
    EXPECT_EQ(opened->url, "kelo://localhost/index.html?workbench=w1");
    EXPECT_TRUE(opened->focused);
    EXPECT_EQ(opened->inner_size, (shell::PhysicalSize{2360, 1560}));  // 1180 x 780 points at scale 2
    // Without a geometry the window gets 1180 by 780 at the origin. The session records points,
    // while the backend reports pixels, twice as many here.
    EXPECT_EQ(session_file(), R"({"w1":{"x":0,"y":0,"width":1180,"height":780}})");
    // Its placement is restored and tracked.
    EXPECT_TRUE(harness->app().state<window_state::WindowStates>()->current_generation("workbench-w1", 1));
}

TEST_F(WorkbenchWindows, opening_an_open_workbench_focuses_it_and_ignores_the_geometry) {
    start();
    ASSERT_TRUE(invoke("main", "open_workbench_window", {{"workbenchId", "w1"}}));
    ASSERT_TRUE(shown("workbench-w1"));
    // Minimized and hidden, the window has two states to undo before it can take the focus. An
    // ASSERT in this callback leaves the callback alone, not the test.
    harness->on_main([&] {
        const shell::Window w = *harness->app().get_window("workbench-w1");
        ASSERT_TRUE(w.minimize());
        ASSERT_TRUE(w.hide());
    });
    ASSERT_EQ(invoke("main", "open_workbench_window",
                     {{"workbenchId", "w1"}, {"geometry", Json::array({5, 5, 700, 500})}}),
              Json(nullptr));
    const auto again = window("workbench-w1");
    EXPECT_TRUE(again->visible && !again->minimized && again->focused);
    // The size is still the one from the first opening, not the 700 by 500 asked for.
    EXPECT_EQ(again->inner_size, (shell::PhysicalSize{2360, 1560}));
    EXPECT_EQ(window_count(), 2u);
}

// A label can belong to one window, so an opening that looked for the window before another call
// built it would try to build it twice. The callers that come too late must get the same
// successful reply as the first.
TEST_F(WorkbenchWindows, concurrent_opens_of_one_workbench_build_one_window) {
    start();
    std::vector<std::future<shell::Reply>> replies;
    for (int i = 0; i < 8; ++i) {
        // The calls are started without waiting for a reply, so that they can overlap; the loop
        // below collects them.
        replies.push_back(harness->invoke_async("main", "open_workbench_window", Json{{"workbenchId", "w1"}}));
    }
    for (auto& reply : replies) EXPECT_EQ(reply.get(), Json(nullptr));
    EXPECT_EQ(window_count(), 2u);
    EXPECT_EQ(session_file(), R"({"w1":{"x":0,"y":0,"width":1180,"height":780}})");
}

// `recorded` is the JSON text expected in the session file, in points and after clamping.
struct GeometryCase {
    const char* name;
    Json geometry;
    std::string recorded;
};

// Width is clamped to 600 to 3840 and height to 400 to 2160, so 100 by 0 becomes 600 by 400. The
// right and bottom edges no longer belong to the monitor: x 1440 or y 900 lies outside, and then
// both coordinates fall back to 0 while the size is kept. The added monitor reaches from x -1920
// to 0, so x -100 is kept.
TEST_F(WorkbenchWindows, a_given_geometry_is_clamped_and_its_position_kept_only_on_a_monitor) {
    const GeometryCase cases[] = {
        {"narrow_and_flat", Json::array({10, 20, 100, 0}), R"({"x":10,"y":20,"width":600,"height":400})"},
        {"wide_and_tall", Json::array({10, 20, 5000, 3000}), R"({"x":10,"y":20,"width":3840,"height":2160})"},
        {"on_the_left_and_top_edges", Json{{"x", 0}, {"y", 0}, {"width", 800}, {"height", 600}},
         R"({"x":0,"y":0,"width":800,"height":600})"},
        {"past_the_right_edge", Json::array({1440, 20, 800, 600}), R"({"x":0,"y":0,"width":800,"height":600})"},
        {"past_the_bottom_edge", Json::array({10, 900, 800, 600}), R"({"x":0,"y":0,"width":800,"height":600})"},
        {"on_a_monitor_left_of_the_primary", Json::array({-100, 50, 800, 600}),
         R"({"x":-100,"y":50,"width":800,"height":600})"},
    };
    for (const GeometryCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A recorded window keeps its first geometry, so without this the rounds after the first
        // would read back the values of the first.
        std::filesystem::remove_all(data());
        start([](shell::headless::HeadlessRuntime& runtime) {
            runtime.add_monitor(shell::Monitor{"Left", {-1920, 0}, {1920, 1080}, 1.0, {{-1920, 0}, {1920, 1080}}});
        });
        ASSERT_EQ(invoke("main", "open_workbench_window", {{"workbenchId", "w1"}, {"geometry", c.geometry}}),
                  Json(nullptr));
        EXPECT_EQ(session_file(), R"({"w1":)" + c.recorded + "}");
        // Ends this application before the next round deletes its files and starts another.
        harness.reset();
    }
}

// Three numbers do not make a geometry. The error names the argument, and no window is built with
// a default geometry in its place.
TEST_F(WorkbenchWindows, a_geometry_of_the_wrong_shape_is_refused_by_the_table) {
    start();
    auto refused = invoke("main", "open_workbench_window", {{"workbenchId", "w1"}, {"geometry", Json::array({1, 2, 3})}});
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("geometry"), std::string::npos) << refused.error();
    EXPECT_FALSE(window("workbench-w1"));
}

TEST_F(WorkbenchWindows, remote_windows_are_titled_by_their_sidecar_and_open_their_workbenches_on_it) {
    pair({{paired_id, "Studio"}});
    start();
    ASSERT_EQ(invoke("main", "open_remote_window", {{"sidecarId", paired_id}}), Json(nullptr));
    const auto remote = shown("remote-" + paired_id);
    ASSERT_TRUE(remote);
    EXPECT_EQ(remote->title, "Studio " + em_dash + " Kelowyn");

    // The body is the same as for a local workbench. The sidecar comes from the caller's label
    // alone, so "w1" becomes "remote-<id>-workbench-w1" and its title names the sidecar first.
    ASSERT_EQ(invoke("remote-" + paired_id, "open_workbench_window", {{"workbenchId", "w1"}}), Json(nullptr));
    const auto workbench = shown("remote-" + paired_id + "-workbench-w1");
    ASSERT_TRUE(workbench);
    EXPECT_EQ(workbench->title, "Studio " + em_dash + " w1 " + em_dash + " Kelowyn");
    EXPECT_EQ(workbench->url, "kelo://localhost/index.html?sidecar=" + paired_id + "&workbench=w1");
    // From a remote workbench window the same sidecar; from "notch" a local workbench.
    ASSERT_TRUE(invoke("remote-" + paired_id + "-workbench-w1", "open_workbench_window", {{"workbenchId", "w2"}}));
    EXPECT_TRUE(window("remote-" + paired_id + "-workbench-w2"));
    // The label "notch" names no sidecar, so the workbench opens locally.
    ASSERT_TRUE(invoke("notch", "open_workbench_window", {{"workbenchId", "w3"}}));
    EXPECT_TRUE(window("workbench-w3"));
}

// The form of an id is checked before the list is searched: the paired id in upper case is
// reported as invalid, not as missing. A caller whose own sidecar is not paired cannot open a
// workbench on it either.
TEST_F(WorkbenchWindows, sidecars_that_are_not_paired_or_malformed_are_refused) {
    pair({{paired_id, "Studio"}});
    start();
    const struct {
        std::string from;
        std::string command;
        Json body;
        std::string error;
    } cases[] = {
        {"main", "open_remote_window", {{"sidecarId", unpaired_id}}, "Remote sidecar not found"},
        {"main", "open_remote_window", {{"sidecarId", "0A1B2C3D-4E5F-6A7B-8C9D-0E1F2A3B4C5D"}}, "Invalid remote sidecar ID"},
        {"remote-" + unpaired_id, "open_workbench_window", {{"workbenchId", "w1"}}, "Remote sidecar not found"},
        {"main", "open_workbench_window", {{"workbenchId", "W1"}}, "Invalid space ID"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        EXPECT_EQ(invoke(c.from, c.command, c.body), shell::Reply(std::unexpected(c.error)));
    }
    EXPECT_EQ(window_count(), 1u);
    // A refused opening leaves no trace in the session; its file is not even created.
    EXPECT_FALSE(std::filesystem::exists(data() / "workbench-windows.json"));
}

// The four entries take different ways: "a" is available and closed, so it is reopened; "b" is
// open already and left alone; "c" is not available and is forgotten; the remote one belongs to
// the other restore command.
TEST_F(WorkbenchWindows, restoring_reopens_the_recorded_available_workbenches_once_unfocused_and_leaves_open_ones) {
    test_support::write_file(data() / "workbench-windows.json",
                             R"({"a":{"x":10,"y":20,"width":900,"height":700},"b":null,"c":null,"remote:)" + paired_id +
                                 R"(":null})",
                             0600);
    start();
    ASSERT_TRUE(invoke("main", "open_workbench_window", {{"workbenchId", "b"}}));
    ASSERT_TRUE(shown("workbench-b"));
    // Opening "b" gave it the focus. Main has to have it back before the restore, or the check
    // that restoring takes no focus from main would fail.
    harness->on_main([&] { ASSERT_TRUE(harness->app().get_window("main")->set_focus()); });

    ASSERT_EQ(invoke("main", "restore_workbench_windows", {{"availableWorkbenchIds", Json::array({"a", "b"})}}),
              Json(nullptr));
    const auto a = shown("workbench-a");
    ASSERT_TRUE(a);
    EXPECT_FALSE(a->focused);
    EXPECT_TRUE(window("main")->focused);
    // "b" is still null although it was opened above, because a recorded entry keeps its value.
    EXPECT_EQ(session_file(), R"({"a":{"x":10,"y":20,"width":900,"height":700},"b":null,"remote:)" + paired_id + R"(":null})");
    EXPECT_EQ(window_count(), 3u);

    // Once per run: closed again, it is not reopened by a second call.
    shell::WindowEvent close;
    close.kind = shell::WindowEventKind::CloseRequested;
    // The window goes away as if the user had closed it, so the second restore really meets a
    // missing "a" and has to leave it missing.
    harness->fire_window_event("workbench-a", close);
    ASSERT_EQ(invoke("main", "restore_workbench_windows", {{"availableWorkbenchIds", Json::array({"a", "b"})}}),
              Json(nullptr));
    EXPECT_FALSE(window("workbench-a"));
}

// The caller is checked before the session is asked for candidates, so the refusal does not depend
// on what is recorded.
TEST_F(WorkbenchWindows, restoring_is_for_the_main_window_only_even_with_nothing_to_restore) {
    start();
    for (const char* command : {"restore_workbench_windows", "restore_remote_windows"}) {
        EXPECT_EQ(invoke("notch", command, {{"availableWorkbenchIds", Json::array()}}),
                  shell::Reply(std::unexpected(std::string("Only the main window can restore windows"))))
            << command;
    }
}

// The sidecar's own window and its workbench are both reopened. The entry of the unpaired sidecar
// leaves the file, and "local" stays for the restore of local windows.
TEST_F(WorkbenchWindows, restoring_remote_windows_reopens_those_of_paired_sidecars_and_forgets_the_others) {
    pair({{paired_id, "Studio"}});
    test_support::write_file(data() / "workbench-windows.json",
                             R"({"local":null,"remote:)" + paired_id + R"(":null,"remote:)" + paired_id + R"(:w1":null,"remote:)" +
                                 unpaired_id + R"(":null})",
                             0600);
    start();
    ASSERT_EQ(invoke("main", "restore_remote_windows"), Json(nullptr));
    EXPECT_TRUE(shown("remote-" + paired_id));
    EXPECT_TRUE(shown("remote-" + paired_id + "-workbench-w1"));
    EXPECT_FALSE(window("remote-" + unpaired_id));
    EXPECT_EQ(session_file(), R"({"local":null,"remote:)" + paired_id + R"(":null,"remote:)" + paired_id + R"(:w1":null})");
}

// The list has to be read before the candidates are taken. In the opposite order the failed call
// would use up the one restore of this run, and the second call would succeed with nothing to
// open.
TEST_F(WorkbenchWindows, an_unreadable_paired_sidecars_file_fails_the_remote_restore_and_keeps_its_candidates) {
    test_support::write_file(data() / "desktop-paired-sidecars.json", "{", 0600);
    const std::string recorded = R"({"remote:)" + paired_id + R"(":null})";
    test_support::write_file(data() / "workbench-windows.json", recorded, 0600);
    start();
    auto failed = invoke("main", "restore_remote_windows");
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with("failed to parse ")) << failed.error();
    // The failure must not be taken for an empty list, which would remove the remote entries from
    // the file.
    EXPECT_EQ(session_file(), recorded);
    pair({{paired_id, "Studio"}});
    ASSERT_EQ(invoke("main", "restore_remote_windows"), Json(nullptr));
    EXPECT_TRUE(shown("remote-" + paired_id));
}

TEST_F(WorkbenchWindows, windows_that_fail_to_build_are_listed_in_key_order_and_the_others_still_open) {
    test_support::write_file(data() / "workbench-windows.json", R"({"a":null,"b":null,"c":null})", 0600);
    start();
    // Only the second build fails: the first and the third window are built.
    harness->on_main([&] {
        // Builds "b" by hand before the failure is set, so the restore finds it open and needs no
        // build for it.
        shell::WindowConfig config;
        config.label = "workbench-b";
        config.visible = false;
        ASSERT_TRUE(harness->app().create_window(config));
    });
    // Stays in force for more than one attempt, so the builds of "a" and "c" both fail.
    harness->runtime().fail("window.create");
    auto failed = invoke("main", "restore_workbench_windows", {{"availableWorkbenchIds", Json::array({"a", "b", "c"})}});
    ASSERT_FALSE(failed);
    // The error of "c" shows that the loop went on after "a" had failed. The messages are joined
    // with "; ", each behind its key.
    EXPECT_EQ(failed.error(), "a: injected failure: window.create; c: injected failure: window.create");
}

// The order of the checks shows in the errors: "-x" is invalid and the unpaired sidecar is not
// found even now, while requests that pass those checks are told about the shutdown.
TEST_F(WorkbenchWindows, after_shutdown_began_the_commands_refuse_or_reopen_nothing_and_the_checks_before_it_come_first) {
    pair({{paired_id, "Studio"}});
    test_support::write_file(data() / "workbench-windows.json", R"({"a":null})", 0600);
    start();
    prepare_shutdown(harness->app());
    EXPECT_TRUE(session().is_exiting());
    const std::string shutting_down = "Application shutdown is in progress";
    EXPECT_EQ(invoke("main", "open_workbench_window", {{"workbenchId", "w1"}}), shell::Reply(std::unexpected(shutting_down)));
    EXPECT_EQ(invoke("main", "open_remote_window", {{"sidecarId", paired_id}}), shell::Reply(std::unexpected(shutting_down)));
    EXPECT_EQ(invoke("main", "open_workbench_window", {{"workbenchId", "-x"}}),
              shell::Reply(std::unexpected(std::string("Invalid space ID"))));
    EXPECT_EQ(invoke("main", "open_remote_window", {{"sidecarId", unpaired_id}}),
              shell::Reply(std::unexpected(std::string("Remote sidecar not found"))));
    // Succeeds without opening anything, because the session hands out no candidates once it is
    // exiting. "a" stays recorded for the next start.
    EXPECT_EQ(invoke("main", "restore_workbench_windows", {{"availableWorkbenchIds", Json::array({"a"})}}), Json(nullptr));
    EXPECT_EQ(window_count(), 1u);
    EXPECT_EQ(session_file(), R"({"a":null})");
}

TEST_F(WorkbenchWindows, prepare_shutdown_saves_every_placement_a_final_time_and_the_geometry_of_open_windows) {
    start();
    ASSERT_TRUE(invoke("main", "open_workbench_window", {{"workbenchId", "w1"}}));
    ASSERT_TRUE(shown("workbench-w1"));
    // The position is given in pixels: 200 and 100 at scale 2 are the 100 and 50 points expected
    // in both files below.
    harness->on_main([&] { ASSERT_TRUE(harness->app().get_window("workbench-w1")->set_position({200, 100})); });
    // Runs on a thread of its own, so prepare_shutdown() is shown to work when it is not called
    // from the main thread.
    std::thread updater([&] { prepare_shutdown(harness->app()); });
    updater.join();
    EXPECT_EQ(session_file(), R"({"w1":{"x":100,"y":50,"width":1180,"height":780}})");
    const std::string placements = read_file(data() / "window-state.json");
    // The placement store writes coordinates as floating-point numbers, hence 100.0 here and 100
    // in the session file.
    EXPECT_NE(placements.find(R"("workbench-w1":{"bounds":{"x":100.0,"y":50.0,)"), std::string::npos) << placements;
    // The state is read under the store's lock. The lock is a local variable, so it is released
    // before the fixture takes the application down.
    auto lock = harness->app().state<window_state::WindowStates>()->lock();
    EXPECT_TRUE(harness->app().state<window_state::WindowStates>()->state().closing);
}

TEST_F(WorkbenchWindows, the_local_window_is_main_shown_unminimized_and_focused) {
    start();
    ASSERT_EQ(invoke("notch", "open_local_window"), Json(nullptr));
    const auto main = window("main");
    EXPECT_TRUE(main->visible && !main->minimized && main->focused);
    // With main destroyed the command reports an error and does not build a new main window.
    harness->on_main([&] { ASSERT_TRUE(harness->app().get_window("main")->destroy()); });
    EXPECT_EQ(invoke("notch", "open_local_window"), shell::Reply(std::unexpected(std::string("Local window unavailable"))));
}

}  // namespace
}  // namespace workbench
