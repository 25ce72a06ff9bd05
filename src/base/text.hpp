#pragma once
// Small text helpers.

#include <cstddef>
#include <string>
#include <string_view>

namespace base {

// Removes Unicode White_Space characters from both ends of UTF-8 text.
std::string_view trim(std::string_view text);

bool is_valid_utf8(std::string_view bytes);

// The first code point of `bytes` and its length in bytes; length 0 for text that is
// empty or does not begin with a well-formed UTF-8 sequence.
struct DecodedChar {
    char32_t code_point = 0;
    std::size_t length = 0;
};
DecodedChar decode_utf8(std::string_view bytes);

// Returns the bytes as valid UTF-8, each invalid sequence replaced by U+FFFD.
std::string to_utf8_lossy(std::string_view bytes);

std::string ascii_lower(std::string_view text);

// Input as a message may echo it: the text itself when it has at most `max_characters`
// characters, otherwise its first `max_characters` characters followed by "...". The cut
// never splits a UTF-8 sequence (each invalid byte counts as one character), so a huge
// value read from a file never becomes a huge log line.
std::string abbreviate(std::string_view text, std::size_t max_characters = 32);

bool starts_with_ignoring_ascii_case(std::string_view text, std::string_view prefix);

// `text` with every occurrence of `from` (not empty) replaced by `to`, scanning left to
// right; replaced text is not searched again.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to);

}  // namespace base
