/*
 * Checks the arithmetic behind restoring a window on plain values, with no shell running. Saved
 * bounds are in points relative to a display, while a display's origin and work area are in
 * pixels, so the expected results depend on the scale. The cases cover picking the display for a
 * saved screen, rounding to whole pixels, and fitting bounds into the work area.
 */
#include "window_state/restore.hpp"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace window_state {
namespace {

// 2880 x 1800 pixels at scale 2 whose work area leaves a menu bar of 25 points.
Display retina() { return Display{"aa", "Built-in", 0, 0, 2.0, {0, 50, 2880, 1750}}; }

// The retina() work area is 1440 x 875 points starting at y 25. A frame is taken off that room:
// 1440 - 10 gives 1430 and 875 - 28 gives 847. A window 628 points high with its frame must start
// at 900 - 628 = 272 to end at the bottom edge.
TEST(FitIntoWorkArea, keeps_the_minimum_size_fits_large_windows_and_moves_them_into_the_work_area) {
    const struct {
        const char* name;
        Display display;
        Bounds bounds;
        // Expected result in points, with the display's own origin added: x 100 on a display at
        // -1920 with scale 1 gives -1820.
        Fitted fitted;
    } cases[] = {
        {"small_window_grows_to_600_by_400", retina(), {100, 100, 300, 200, 0, 0}, {100, 100, 600, 400}},
        {"wide_window_shrinks_to_the_work_area_and_moves_to_its_left_edge",
         retina(), {100, 100, 5000, 800, 0, 0}, {0, 100, 1440, 800}},
        {"window_far_left_lands_on_the_left_edge", retina(), {-3000, 100, 800, 600, 0, 0}, {0, 100, 800, 600}},
        {"window_above_the_menu_bar_moves_below_it", retina(), {10, -40, 800, 600, 0, 28}, {10, 25, 800, 600}},
        {"frame_counts_against_the_work_area", retina(), {0, 0, 2000, 2000, 10, 28}, {0, 25, 1430, 847}},
        {"frame_height_counts_against_the_bottom_of_the_work_area", retina(), {10, 800, 800, 600, 0, 28},
         {10, 272, 800, 600}},
        {"minimum_wins_over_a_tiny_work_area",
         Display{std::nullopt, std::nullopt, 0, 0, 2.0, {0, 50, 800, 600}}, {300, 300, 1000, 700, 0, 0}, {0, 25, 600, 400}},
        {"position_is_relative_to_the_display",
         Display{std::nullopt, std::nullopt, -1920, 0, 1.0, {-1920, 0, 1920, 1080}}, {100, 50, 800, 600, 0, 0},
         {-1820, 50, 800, 600}},
        {"position_rounds_halves_away_from_zero_in_pixels",
         Display{std::nullopt, std::nullopt, 0, 0, 2.0, {0, 0, 2880, 1800}}, {10.25, 10.75, 800, 600, 0, 0},
         {10.5, 11.0, 800, 600}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Fitted fitted = fit_into_work_area(c.display, c.bounds);
        EXPECT_EQ(fitted, c.fitted) << fitted.x << ", " << fitted.y << ", " << fitted.width << " x " << fitted.height;
    }
}

// Converting an out-of-range double or a NaN to an integer is undefined in C++, so the limits and
// the 0 for NaN are part of the contract.
TEST(RoundToPixel, rounds_halves_away_from_zero_and_saturates) {
    EXPECT_EQ(round_to_pixel(2.5), 3);
    EXPECT_EQ(round_to_pixel(-2.5), -3);
    EXPECT_EQ(round_to_pixel(1e12), std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(round_to_pixel(-1e12), std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(round_to_pixel(std::nan("")), 0);
}

// Two displays share the id "twin" and the name "Studio", so only the saved position can tell them
// apart.
TEST(ChooseDisplay, prefers_the_matching_display_at_the_saved_position_then_the_first_match_then_the_primary) {
    const Display primary{"p", "Built-in", 0, 0, 2.0, {0, 50, 2880, 1750}};
    const Display left{"twin", "Studio", -2560, 0, 1.0, {-2560, 0, 2560, 1440}};
    const Display right{"twin", "Studio", 2880, 0, 1.0, {2880, 0, 2560, 1440}};
    const std::vector<Display> displays{primary, left, right};
    const struct {
        const char* name;
        std::optional<Screen> screen;
        std::optional<std::string> chosen_name;
        std::int32_t chosen_x;
    } cases[] = {
        {"no_screen_takes_the_first_display", std::nullopt, "Built-in", 0},
        {"id_matching_two_takes_the_one_at_the_saved_position", Screen{"twin", std::nullopt, 2880, 0}, "Studio", 2880},
        {"id_matching_two_at_neither_position_takes_the_first", Screen{"twin", std::nullopt, 5, 5}, "Studio", -2560},
        {"id_wins_over_the_name", Screen{"p", "Studio", 2880, 0}, "Built-in", 0},
        {"without_an_id_the_name_matches", Screen{std::nullopt, "Studio", 2880, 0}, "Studio", 2880},
        {"with_neither_the_first_display", Screen{std::nullopt, std::nullopt, 2880, 0}, "Built-in", 0},
        {"a_gone_display_gives_the_first", Screen{"gone", "Gone", 2880, 0}, "Built-in", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<Display> chosen = choose_display(displays, c.screen);
        ASSERT_TRUE(chosen);
        EXPECT_EQ(chosen->name, c.chosen_name);
        EXPECT_EQ(chosen->x, c.chosen_x);
    }
    // With no displays there is no first one to fall back to, so callers must handle an empty
    // result.
    EXPECT_FALSE(choose_display({}, Screen{}).has_value());
}

}  // namespace
}  // namespace window_state
