/*
 * Checks the mapping between position names such as AC01 and keys in both directions. A table pins
 * chosen places at the ends of the rows, a loop then covers the whole range of letters and digits,
 * and the last test holds the names and keys that must map to nothing.
 */
#include "platform/key_positions.hpp"

#include <set>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "support/case_name.hpp"

namespace {

using platform::Key;
using platform::key_at_position;
using platform::position_of_key;

struct PositionCase {
    std::string name;
    std::string position;
    Key key;
};

class KeyPositions : public testing::TestWithParam<PositionCase> {};

TEST_P(KeyPositions, name_the_key_of_a_us_keyboard_in_that_place_and_back) {
    EXPECT_EQ(key_at_position(GetParam().position), GetParam().key);
    // An empty result is unequal to any name, so a missing mapping fails here too.
    EXPECT_EQ(position_of_key(GetParam().key), GetParam().position);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, KeyPositions,
    testing::Values(PositionCase{"backquote_left_of_the_digits", "TLDE", Key::BackQuote},
                    PositionCase{"first_digit", "AE01", Key::Num1},
                    PositionCase{"zero_after_nine", "AE10", Key::Num0},
                    PositionCase{"top_letter_row", "AD01", Key::KeyQ},
                    PositionCase{"end_of_the_top_letter_row", "AD10", Key::KeyP},
                    PositionCase{"home_row", "AC01", Key::KeyA},
                    PositionCase{"end_of_the_home_row", "AC09", Key::KeyL},
                    PositionCase{"bottom_row", "AB01", Key::KeyZ},
                    PositionCase{"end_of_the_bottom_row", "AB07", Key::KeyM}),
    test_support::case_name);

TEST(KeyPositions, every_letter_and_digit_has_one_place_of_its_own) {
    std::set<std::string_view> places;
    // Relies on the enumerators from KeyA to Num9 being consecutive, with the letters and digits
    // and nothing else between them.
    for (auto key = static_cast<std::uint32_t>(Key::KeyA); key <= static_cast<std::uint32_t>(Key::Num9); ++key) {
        const auto place = position_of_key(static_cast<Key>(key));
        ASSERT_TRUE(place) << "key " << key;
        EXPECT_EQ(key_at_position(*place), static_cast<Key>(key));
        // The set keeps views, not copies, so the text behind each name must outlive the loop.
        places.insert(*place);
    }
    // 26 letters and 10 digits; two keys sharing a place would collapse into one entry and leave
    // fewer.
    EXPECT_EQ(places.size(), 36u);
}

// AC10 and AE11 lie one past the last mapped place of their rows, AC09 and AE10. AC0 and AC011 are
// a digit short and a digit long, and ac01 shows that case matters.
TEST(KeyPositions, places_of_other_keys_and_other_keys_have_no_position_name) {
    // Beyond the letters: the key right of L, the row of function keys, the left Shift.
    for (const char* place : {"AC10", "AE11", "FK01", "LFSH", "SPCE", "", "AC0", "AC011", "ac01"}) {
        EXPECT_FALSE(key_at_position(place)) << place;
    }
    for (Key key : {Key::ShiftLeft, Key::Escape, Key::F1, Key::Space, platform::unnamed_key(10)}) {
        EXPECT_FALSE(position_of_key(key)) << static_cast<std::uint32_t>(key);
    }
}

}  // namespace
