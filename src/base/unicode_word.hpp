#pragma once
// Unicode's word characters: Alphabetic, Mark, Decimal_Number, Connector_Punctuation
// and Join_Control, as regular expressions with Unicode rules read "\w".

#include <cstddef>
#include <string_view>

namespace base {

// Whether the code point is a word character. Safe from any thread.
bool is_word_char(char32_t c);

// The first code point of `text` and its length in bytes; nothing (length 0) for text
// that is empty or does not begin with a well-formed UTF-8 sequence.
struct DecodedChar {
    char32_t code_point = 0;
    std::size_t length = 0;
};
DecodedChar decode_utf8(std::string_view text);

namespace unicode_word_detail {
struct Range {
    char32_t first;
    char32_t last;
};
extern const Range ranges[];
extern const std::size_t range_count;
}  // namespace unicode_word_detail

}  // namespace base
