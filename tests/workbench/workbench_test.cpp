// The window session as the application core drives it: windows destroyed through the
// headless shell's window events, and geometry read from the windows at quit.

#include "workbench/workbench.hpp"

#include <gtest/gtest.h>

#include "shell/harness.hpp"
#include "support/home.hpp"
#include "support/temp_dir.hpp"
#include "workbench/session.hpp"
#include "window_targets/target.hpp"

namespace workbench {
namespace {

using shell::headless::Harness;
using session::WindowSession;
using session::Windows;
using test_support::read_file;

// Goes into window labels as "remote-" + uuid, while the session file records the same window
// under the key "remote:" + uuid.
const std::string uuid = "0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d";

// Each test calls start() once its files are in place, then acts on windows through the harness
// and checks the session, its file or the emitted events.
class Windowing : public ::testing::Test {
protected:
    // Starts the shell with the session loaded from the temporary home, the window
    // "notch" and the windows of `labels`, each recorded as the window creation does.
    void start(const std::vector<std::string>& labels, double scale = 1.0) {
        shell::Builder builder;
        // The session is loaded here, inside start(), so a test that needs an existing session
        // file must write it before calling start().
        builder.manage(std::make_shared<WindowSession>(WindowSession::load()));
        builder.on_window_event([](shell::App app, const shell::Window& window, const shell::WindowEvent& event) {
            // Only Destroyed reaches the code under test. The CloseRequested that destroy() fires
            // is ignored here and counts only through the destruction that follows it.
            if (event.kind == shell::WindowEventKind::Destroyed) window_destroyed(app, window);
        });
        harness.emplace(std::move(builder), shell::headless::minimal_context(), shell::RunHandler{},
                        [scale](shell::headless::HeadlessRuntime& runtime) {
                            runtime.set_monitors({shell::Monitor{"Screen", {0, 0}, {3840, 2160}, scale, {{0, 0}, {3840, 2160}}}});
                        });
        std::vector<std::string> all = {"notch"};
        all.insert(all.end(), labels.begin(), labels.end());
        for (const auto& label : all) {
            shell::WindowConfig config;
            config.label = label;
            config.width = 800;
            config.height = 600;
            config.x = 10;
            config.y = 20;
            // A fatal assertion in a helper leaves only the helper, so after a failure here the
            // calling test still runs on.
            ASSERT_TRUE(app().create_window(config));
            // Labels that give no target, such as "notch", get a window but no session entry.
            if (auto target = target::Target::from_label(label)) session().opened(target->key(), std::nullopt);
        }
    }

    void destroy(const std::string& label) {
        shell::WindowEvent close;
        close.kind = shell::WindowEventKind::CloseRequested;
        harness->fire_window_event(label, close);
    }

    std::vector<shell::headless::Emitted> closed_events() const {
        std::vector<shell::headless::Emitted> found;
        for (const auto& emitted : harness->emits()) {
            if (emitted.event == "kelo:remote-window-closed") found.push_back(emitted);
        }
        return found;
    }

    shell::App app() const { return harness->app(); }
    WindowSession& session() const { return *app().state<WindowSession>(); }
    std::filesystem::path file() const { return home / ".kelo" / "workbench-windows.json"; }
    shell::Window window(const std::string& label) const { return *app().get_window(label); }

    // Members are destroyed in reverse order: the harness goes first, then the home override, and
    // the directory last, so the shell never outlives the home it works in.
    test_support::TempDir home;
    test_support::ScopedHome scoped_home{home.path()};
    std::optional<Harness> harness;
};

TEST_F(Windowing, destroying_main_or_notch_changes_nothing) {
    start({"workbench-w1"});
    destroy("notch");
    destroy("main");
    EXPECT_EQ(session().snapshot().windows, (Windows{{"w1", std::nullopt}}));
    EXPECT_TRUE(closed_events().empty());
}

TEST_F(Windowing, a_destroyed_workbench_window_leaves_the_session_without_an_event) {
    start({"workbench-w1", "workbench-w2"});
    destroy("workbench-w1");
    EXPECT_EQ(read_file(file()), R"({"w2":null})");
    EXPECT_TRUE(closed_events().empty());
}

TEST_F(Windowing, a_destroyed_remote_workbench_window_leaves_the_session_and_tells_main) {
    const std::string label = "remote-" + uuid + "-workbench-w1";
    start({label, "remote-" + uuid});
    destroy(label);
    // Only the workbench window's entry goes; the plain remote window with the same uuid stays
    // recorded.
    EXPECT_EQ(read_file(file()), R"({"remote:)" + uuid + R"(":null})");
    const auto events = closed_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].target, "main");
    // The payload is the window label, not the session key with its colon.
    EXPECT_EQ(events[0].payload, base::Json(label));
}

TEST_F(Windowing, after_shutdown_began_destroyed_windows_stay_recorded_and_remote_ones_still_tell_main) {
    start({"workbench-w1", "remote-" + uuid});
    // Must come before the destroy calls: from here on a destroyed window keeps its entry, where
    // it would otherwise be dropped from the file.
    session().begin_shutdown();
    destroy("workbench-w1");
    destroy("remote-" + uuid);
    EXPECT_EQ(read_file(file()), R"({"remote:)" + uuid + R"(":null,"w1":null})");
    ASSERT_EQ(closed_events().size(), 1u);
    EXPECT_EQ(closed_events()[0].payload, base::Json("remote-" + uuid));
}

TEST_F(Windowing, only_secondary_windows_count_as_workbench_windows) {
    start({});
    EXPECT_FALSE(has_workbench_windows(app()));
    shell::WindowConfig config;
    // Created directly rather than through start(), so the session has no entry for it and the
    // answer has to come from the open windows.
    config.label = "remote-" + uuid;
    ASSERT_TRUE(app().create_window(config));
    EXPECT_TRUE(has_workbench_windows(app()));
    destroy("remote-" + uuid);
    EXPECT_FALSE(has_workbench_windows(app()));
}

TEST_F(Windowing, geometry_is_logical_rounded_half_away_from_zero) {
    start({"workbench-w1"}, 2.0);
    ASSERT_TRUE(window("workbench-w1").set_position({-3, 5}));
    ASSERT_TRUE(window("workbench-w1").set_size({1601, 1199}));
    // At scale 2 the physical values halve to -1.5, 2.5, 800.5 and 599.5. Rounding half to even
    // would give 2 and 800 for the middle two, and rounding half up would give -1 for the first.
    EXPECT_EQ(window_geometry(window("workbench-w1")), (Geometry{-2, 3, 801, 600}));
}

TEST_F(Windowing, minimized_maximized_full_screen_or_missing_windows_have_no_geometry) {
    start({"workbench-a", "workbench-b", "workbench-c"});
    ASSERT_TRUE(window("workbench-a").minimize());
    ASSERT_TRUE(window("workbench-b").maximize());
    ASSERT_TRUE(window("workbench-c").set_fullscreen(true));
    for (const char* label : {"workbench-a", "workbench-b", "workbench-c"}) {
        EXPECT_EQ(window_geometry(window(label)), std::nullopt) << label;
    }
    // The handle is taken while the window exists, because window() dereferences the lookup and
    // cannot be used once the label is gone.
    const shell::Window gone = window("workbench-a");
    destroy("workbench-a");
    EXPECT_EQ(window_geometry(gone), std::nullopt);
}

TEST_F(Windowing, the_legacy_snapshot_saves_normal_windows_and_leaves_the_others) {
    // w2 starts with a stored geometry in array form, x, y, width, height. Reopening it in start()
    // with no geometry must not erase those numbers.
    test_support::write_file(file(), R"({"w1":null,"w2":[1,2,3,4]})", 0600);
    start({"workbench-w1", "workbench-w2", "workbench-w3"});
    // w3 opened after the file was read; forget it again so that it is not recorded.
    session().closed("w3");
    // A maximized window yields no geometry, so the save has nothing new for w2 and its stored
    // values must survive.
    ASSERT_TRUE(window("workbench-w2").maximize());
    session().begin_shutdown();
    save_legacy_geometry(app());
    // w1 gets the position and size set in start(), unchanged at scale 1. w2 keeps 1, 2, 3, 4 but
    // is written back as an object instead of an array.
    EXPECT_EQ(read_file(file()),
              R"({"w1":{"x":10,"y":20,"width":800,"height":600},"w2":{"x":1,"y":2,"width":3,"height":4}})");
}

}  // namespace
}  // namespace workbench
