/*
 * Checks is_word_char against single code points and decode_utf8 against short byte strings, each
 * from a table. The word cases take samples from the Unicode classes that count as word characters
 * and from their near neighbours that do not. The decoder cases cover each sequence length from
 * one to four bytes and the malformed forms, for which the decoder reports length 0.
 */
#include "base/unicode_word.hpp"

#include "base/text.hpp"

#include <gtest/gtest.h>

namespace {

struct WordCase {
    char32_t code_point;
    bool word;
};

// The cast is needed because C++20 deletes the stream operator for char32_t on a narrow stream.
void PrintTo(const WordCase& c, std::ostream* out) { *out << std::hex << static_cast<unsigned>(c.code_point); }

class UnicodeWord : public testing::TestWithParam<WordCase> {};

TEST_P(UnicodeWord, follows_the_unicode_definition) {
    EXPECT_EQ(base::is_word_char(GetParam().code_point), GetParam().word) << std::hex << static_cast<unsigned>(GetParam().code_point);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnicodeWord,
    testing::Values(WordCase{U'a', true}, WordCase{U'Z', true}, WordCase{U'0', true}, WordCase{U'_', true},
                    WordCase{U'-', false}, WordCase{U' ', false}, WordCase{U'.', false}, WordCase{0, false},
                    WordCase{0x00E9, true},   // é
                    WordCase{0x0301, true},   // combining acute accent (Mark)
                    WordCase{0x093F, true},   // Devanagari vowel sign (Mark)
                    WordCase{0x0E34, true},   // Thai vowel sign (Mark)
                    WordCase{0x200C, true},   // zero-width non-joiner (Join_Control)
                    WordCase{0x200D, true},   // zero-width joiner
                    WordCase{0x00B2, false},  // superscript two (No, not Nd)
                    WordCase{0xFF10, true},   // full-width zero (Nd)
                    WordCase{0x203F, true},   // undertie (Pc)
                    WordCase{0x2160, true},   // Roman numeral one (Nl, Alphabetic)
                    WordCase{0x00A0, false},  // no-break space
                    WordCase{0x4E2D, true},   // a CJK ideograph
                    WordCase{0x1F600, false}, // an emoji
                    WordCase{0x10FFFF, false}));

// A length of 0 means that no character could be decoded; code_point is then a filler that the
// test does not compare.
struct DecodeCase {
    std::string bytes;
    char32_t code_point;
    std::size_t length;
};

// PrintToString escapes unprintable bytes, so malformed input stays readable in a failure message.
void PrintTo(const DecodeCase& c, std::ostream* out) { *out << testing::PrintToString(c.bytes); }

class Utf8Decode : public testing::TestWithParam<DecodeCase> {};

TEST_P(Utf8Decode, takes_one_well_formed_sequence) {
    // Only the start of the input is decoded. For C3 A9 followed by x, the payload bits 3 and 0x29
    // give 3 * 64 + 41 = 0xE9 with length 2, and x is left alone.
    const auto decoded = base::decode_utf8(GetParam().bytes);
    EXPECT_EQ(decoded.length, GetParam().length);
    if (GetParam().length != 0) {
        EXPECT_EQ(static_cast<unsigned>(decoded.code_point), static_cast<unsigned>(GetParam().code_point));
    }
}

// Empty input gives length 0 just as malformed input does. F4 90 80 80 would decode to 0x110000,
// one past the last code point, and 80 is a continuation byte with no lead.
INSTANTIATE_TEST_SUITE_P(Cases, Utf8Decode,
                         testing::Values(DecodeCase{"a", U'a', 1}, DecodeCase{"\xc3\xa9x", 0xE9, 2},
                                         DecodeCase{"\xe4\xb8\xad", 0x4E2D, 3},
                                         DecodeCase{"\xf0\x9f\x98\x80", 0x1F600, 4}, DecodeCase{"", 0, 0},
                                         DecodeCase{"\xc3", 0, 0},              // cut short
                                         DecodeCase{"\xc0\xaf", 0, 0},          // overlong
                                         DecodeCase{"\xed\xa0\x80", 0, 0},      // a surrogate
                                         DecodeCase{"\xf4\x90\x80\x80", 0, 0},  // past U+10FFFF
                                         DecodeCase{"\x80", 0, 0}, DecodeCase{"\xff", 0, 0}));

}  // namespace
