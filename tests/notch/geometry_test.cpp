// Measuring the notched screen, keeping the measurement current when displays change,
// and handing it to the overlay's page.

#include <thread>

#include "notch_fixture.hpp"
#include "support/case_name.hpp"
#include "support/process_fixtures.hpp"

namespace notch_test {
namespace {

using notch::macos::measure;

TEST(Measure, a_notched_display_wins_over_an_external_display_listed_first) {
    const auto g = measure({screen(-1920, 0, 1920, 1080), notched_built_in()});
    ASSERT_TRUE(g);
    EXPECT_EQ(*g, (notch::NotchGeometry{.has_physical_notch = true,
                                        .notch_width = 250,
                                        .notch_height = 32,
                                        .screen_width = 1512,
                                        .screen_height = 982,
                                        .screen_left_x = 0,
                                        .screen_top_y = 982,
                                        .revision = 0}));
}

TEST(Measure, without_a_top_inset_the_first_screen_is_measured_with_a_140_by_32_notch) {
    const auto g = measure({screen(100, 50, 1920, 1080), screen(0, 0, 1440, 900)});
    ASSERT_TRUE(g);
    EXPECT_EQ(*g, (notch::NotchGeometry{.has_physical_notch = false,
                                        .notch_width = 140,
                                        .notch_height = 32,
                                        .screen_width = 1920,
                                        .screen_height = 1080,
                                        .screen_left_x = 100,
                                        .screen_top_y = 1130,
                                        .revision = 0}));
}

TEST(Measure, no_screen_gives_nothing) { EXPECT_FALSE(measure({}).has_value()); }

struct WidthCase {
    std::string name;
    double left_area;  // on a 1000-point screen, with an equal right area unless noted
    double right_area;
    double notch_width;
};

class NotchWidth : public ::testing::TestWithParam<WidthCase> {};

TEST_P(NotchWidth, the_gap_between_the_auxiliary_areas_counts_only_strictly_between_100_and_sixty_percent) {
    const auto& c = GetParam();
    const auto g = measure({screen(0, 0, 1000, 700, 30, c.left_area, c.right_area)});
    ASSERT_TRUE(g);
    EXPECT_EQ(g->notch_width, c.notch_width);
}

INSTANTIATE_TEST_SUITE_P(Widths, NotchWidth,
                         ::testing::Values(WidthCase{"exactly_100_is_too_narrow", 450, 450, 200},
                                           WidthCase{"just_over_100_counts", 449.5, 449.5, 101},
                                           WidthCase{"exactly_sixty_percent_is_too_wide", 200, 200, 200},
                                           WidthCase{"just_under_sixty_percent_counts", 201, 200, 599},
                                           WidthCase{"no_auxiliary_areas_is_the_whole_width", 0, 0, 200}),
                         test_support::case_name);

TEST(DebugText, lists_every_field_with_whole_floats_keeping_their_fraction) {
    notch::NotchGeometry g = notch::fallback_geometry();
    g.notch_width = 185.5;
    g.revision = 3;
    EXPECT_EQ(notch::debug_string(g),
              "NotchGeometry { has_physical_notch: false, notch_width: 185.5, notch_height: 32.0, screen_width: "
              "1440.0, screen_height: 900.0, screen_left_x: 0.0, screen_top_y: 900.0, revision: 3 }");
}

class Geometry : public NotchFixture {};

TEST_F(Geometry, get_notch_geometry_before_any_change_replies_the_set_up_geometry_with_revision_0) {
    launch({notched_built_in()});
    const auto reply = harness().invoke("main", "get_notch_geometry");
    ASSERT_TRUE(reply.has_value()) << reply.error();
    EXPECT_EQ(base::to_json_compact(*reply),
              R"({"has_physical_notch":true,"notch_width":250.0,"notch_height":32.0,"screen_width":1512.0,)"
              R"("screen_height":982.0,"screen_left_x":0.0,"screen_top_y":982.0,"revision":0})");
    EXPECT_TRUE(emitted("notch:geometry").empty());
}

TEST_F(Geometry, without_a_screen_the_fallback_is_kept_and_a_later_refresh_changes_nothing) {
    launch({});
    EXPECT_EQ(base::to_json_compact(harness().invoke("notch", "get_notch_geometry").value()),
              R"({"has_physical_notch":false,"notch_width":140.0,"notch_height":32.0,"screen_width":1440.0,)"
              R"("screen_height":900.0,"screen_left_x":0.0,"screen_top_y":900.0,"revision":0})");
    change_screens({});
    EXPECT_EQ(stored().geometry.revision, 0u);
    EXPECT_TRUE(emitted("notch:geometry").empty());
    // The panel still sits where the fallback puts it.
    EXPECT_EQ(panel().frame, notch::macos::panel_frame(notch::fallback_geometry()));
}

TEST_F(Geometry, a_screen_change_raises_the_revision_stores_positions_logs_and_emits) {
    launch({notched_built_in()});
    test_support::StderrCapture err;
    change_screens({screen(0, 0, 1728, 1117, 38, 739, 739)});

    const notch::NotchGeometry g = stored().geometry;
    EXPECT_EQ(g.revision, 1u);
    EXPECT_EQ(g.screen_width, 1728);
    EXPECT_EQ(g.notch_width, 250);
    EXPECT_EQ(g.notch_height, 38);
    EXPECT_EQ(panel().frame, notch::macos::panel_frame(g));
    EXPECT_TRUE(err.contains("[notch] display geometry changed: " + notch::debug_string(g) + "\n")) << err.text();
    const auto events = emitted("notch:geometry");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events.front(), notch::to_json(g));
    EXPECT_EQ(events.front()["revision"], 1);
}

TEST_F(Geometry, two_changes_raise_the_revision_by_two_and_emit_twice) {
    launch({notched_built_in()});
    change_screens({screen(0, 0, 1440, 900)});
    change_screens({notched_built_in()}, platform::ScreenNotification::DidWake);
    EXPECT_EQ(stored().geometry.revision, 2u);
    const auto events = emitted("notch:geometry");
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0]["revision"], 1);
    EXPECT_EQ(events[1]["revision"], 2);
    EXPECT_EQ(events[1]["notch_width"], 250.0);
}

TEST_F(Geometry, the_same_measurement_again_keeps_the_revision_emits_nothing_and_leaves_the_frame_alone) {
    launch({notched_built_in()});
    const int frame_changes = panel().frame_changes;
    test_support::StderrCapture err;
    change_screens({notched_built_in()});
    EXPECT_EQ(stored().geometry.revision, 0u);
    EXPECT_TRUE(emitted("notch:geometry").empty());
    EXPECT_EQ(panel().frame_changes, frame_changes);
    EXPECT_EQ(err.text(), "");
}

TEST_F(Geometry, a_notch_as_wide_as_the_screen_is_refused_and_the_previous_geometry_stays) {
    launch({notched_built_in()});
    // No plausible gap on a 200-point screen, so the notch falls back to 200: as wide as the screen.
    change_screens({screen(0, 0, 200, 900, 32)});
    EXPECT_EQ(stored().geometry.screen_width, 1512);
    EXPECT_EQ(stored().geometry.revision, 0u);
    EXPECT_TRUE(emitted("notch:geometry").empty());
}

TEST_F(Geometry, observing_twice_registers_the_two_observers_once) {
    launch({notched_built_in()});
    EXPECT_EQ(screens->observer_count(), 2u);
    ASSERT_TRUE(harness().on_main([&] { notch::macos::observe_displays(app()); }));
    EXPECT_EQ(screens->observer_count(), 2u);
}

TEST_F(Geometry, a_notification_delivered_off_the_main_thread_refreshes_on_the_main_thread) {
    launch({notched_built_in()});
    screens->set({screen(0, 0, 1440, 900)});
    std::thread([&] { screens->post(platform::ScreenNotification::ParametersChanged); }).join();
    EXPECT_EQ(emitted("notch:geometry").size(), 1u);
    EXPECT_EQ(stored().geometry.revision, 1u);
}

TEST_F(Geometry, off_the_main_thread_nothing_is_measured_or_observed) {
    launch({notched_built_in()});
    EXPECT_FALSE(notch::macos::detect_geometry(app()).has_value());
    const auto count = screens->observer_count();
    std::thread([&] {
        // A fresh thread has no observers of its own yet; it still registers none.
        notch::macos::observe_displays(app());
    }).join();
    EXPECT_EQ(screens->observer_count(), count);
}

TEST_F(Geometry, without_the_window_notch_a_refresh_does_nothing) {
    launch({notched_built_in()}, [](HeadlessRuntime& runtime) { runtime.fail("window.create"); });
    screens->set({screen(0, 0, 1440, 900)});
    ASSERT_TRUE(harness().on_main([&] { notch::refresh_geometry_and_frame(app()); }));
    EXPECT_EQ(stored().geometry.screen_width, 1512);
    EXPECT_TRUE(emitted("notch:geometry").empty());
}

TEST_F(Geometry, a_failed_positioning_is_logged_and_the_change_still_counts) {
    launch({notched_built_in()});
    panels().fail("panel.frame");
    test_support::StderrCapture err;
    change_screens({screen(0, 0, 1440, 900)});
    EXPECT_TRUE(err.contains("[notch] positioning failed: injected failure: panel.frame\n")) << err.text();
    EXPECT_EQ(stored().geometry.revision, 1u);
    EXPECT_EQ(emitted("notch:geometry").size(), 1u);
}

}  // namespace
}  // namespace notch_test
