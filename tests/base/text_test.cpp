/*
 * Pins down the base helpers for text, error messages, UTC time and the home directory by
 * comparing their results with exact literals. The cases sit mostly at the edges: malformed UTF-8,
 * cuts next to multi-byte characters, and replacements that contain their own pattern. The last
 * test changes HOME for the whole process and puts it back at the end.
 */
#include "base/text.hpp"

#include <gtest/gtest.h>

#include "base/error.hpp"
#include "base/clock.hpp"
#include "base/paths.hpp"

#include <cerrno>
#include <cstdlib>
#include <future>
#include <system_error>

namespace {

TEST(Text, trim_removes_unicode_white_space_at_both_ends_only) {
    EXPECT_EQ(base::trim("\u3000\t a b \u00A0\n\u2028"), "a b");
    EXPECT_EQ(base::trim("   "), "");
    EXPECT_EQ(base::trim("x\u200By"), "x\u200By");  // zero-width space is not White_Space
}

TEST(Text, validates_utf8) {
    EXPECT_TRUE(base::is_valid_utf8("héllo 中 😀"));
    // A two-byte lead with no continuation byte after it.
    EXPECT_FALSE(base::is_valid_utf8("\xC3"));
    EXPECT_FALSE(base::is_valid_utf8("\xED\xA0\x80"));  // surrogate
    EXPECT_FALSE(base::is_valid_utf8("\xC0\xAF"));      // overlong
}

TEST(Text, lossy_conversion_replaces_each_bad_sequence_once) {
    // The literals are split because a hex escape swallows every hex digit that follows, and b is
    // one.
    EXPECT_EQ(base::to_utf8_lossy("a\xFF" "b"), "a\uFFFD" "b");
    // E2 82 is the start of a three-byte character, so the two bytes together give one replacement
    // character, not two.
    EXPECT_EQ(base::to_utf8_lossy("a\xE2\x82" "b"), "a\uFFFD" "b");
    EXPECT_EQ(base::to_utf8_lossy("ok"), "ok");
}

TEST(Text, abbreviate_keeps_short_text_and_cuts_long_text_between_characters) {
    struct Case {
        std::string text;
        std::string expected;
    };
    // The limit is 32 characters, not bytes, and the dots come on top. In the fifth case 31
    // letters and two ideographs make 33 characters, so the first ideograph is kept as number 32
    // and the second is cut.
    const Case cases[] = {
        {"short", "short"},
        {std::string(32, 'a'), std::string(32, 'a')},
        {std::string(33, 'a'), std::string(32, 'a') + "..."},
        {std::string(40, 'a') + "\u00e9", std::string(32, 'a') + "..."},
        {std::string(31, 'a') + "\u4e2d\u6587", std::string(31, 'a') + "\u4e2d..."},  // never half a character
        {std::string(40, '\xFF'), std::string(32, '\xFF') + "..."},          // invalid bytes count one each
    };
    for (const auto& c : cases) EXPECT_EQ(base::abbreviate(c.text), c.expected) << c.text;
}

TEST(Text, ascii_lower_leaves_other_bytes_alone) { EXPECT_EQ(base::ascii_lower("ZH-Hans Ä"), "zh-hans Ä"); }

TEST(Text, replace_all_replaces_every_occurrence_and_never_its_own_output) {
    // Output is not searched again; otherwise a replacement that contains the pattern would never
    // come to an end.
    EXPECT_EQ(base::replace_all("a-b--c", "-", "--"), "a--b----c");
    // Matches are taken from the left without overlap: the first two letters become b and the
    // third stays.
    EXPECT_EQ(base::replace_all("aaa", "aa", "b"), "ba");
    EXPECT_EQ(base::replace_all("none here", "x", "y"), "none here");
    EXPECT_EQ(base::replace_all("", "x", "y"), "");
}

TEST(Errors, system_errors_read_with_their_number_and_kind) {
    auto e = base::os_error(ENOENT);
    EXPECT_EQ(e.kind, base::ErrorKind::NotFound);
    EXPECT_EQ(e.message, "No such file or directory (os error 2)");
    EXPECT_EQ(base::os_error(EEXIST).kind, base::ErrorKind::AlreadyExists);
}

TEST(Errors, library_error_codes_carry_the_os_number_only_when_the_system_numbers_them) {
    struct Case {
        std::error_code code;
        std::string expected;
    };
    // The system and generic categories both hold errno values, here with their Linux numbers. A
    // future error has a numbering of its own, so its text must not claim an os error.
    const Case cases[] = {
        {std::error_code(ECONNREFUSED, std::system_category()), "Connection refused (os error 111)"},
        {std::error_code(EAGAIN, std::generic_category()), "Resource temporarily unavailable (os error 11)"},
        {std::make_error_code(std::future_errc::broken_promise), std::make_error_code(std::future_errc::broken_promise).message()},
    };
    for (const Case& c : cases) EXPECT_EQ(base::error_code_text(c.code), c.expected) << c.code.category().name();
}

TEST(Clock, formats_utc_with_milliseconds) {
    using namespace std::chrono;
    // 1718000000 seconds are 19884 whole days and 22400 seconds, which is 06:13:20; the remaining
    // 123 are the milliseconds.
    const auto at = system_clock::time_point(milliseconds(1718000000123));
    EXPECT_EQ(base::format_utc_millis(at), "2024-06-10T06:13:20.123Z");
}

TEST(Paths, data_dir_follows_home) {
    const char* old = std::getenv("HOME");
    // Copied at once, since setenv may invalidate the pointer getenv returned.
    std::string saved = old ? old : "";
    setenv("HOME", "/tmp/somewhere", 1);
    EXPECT_EQ(base::data_dir().value(), std::filesystem::path("/tmp/somewhere/.kelo"));
    setenv("HOME", "", 1);
    // An empty HOME falls back to the user database, which has an entry for root here.
    EXPECT_TRUE(base::home_dir().has_value());
    setenv("HOME", saved.c_str(), 1);
}

}  // namespace
