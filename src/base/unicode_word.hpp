#pragma once
// Unicode's word characters: Alphabetic, Mark, Decimal_Number, Connector_Punctuation
// and Join_Control, as regular expressions with Unicode rules read "\w".

#include <cstddef>

namespace base {

// Whether the code point is a word character. Safe from any thread.
bool is_word_char(char32_t c);

namespace unicode_word_detail {
struct Range {
    char32_t first;
    char32_t last;
};
extern const Range ranges[];
extern const std::size_t range_count;
}  // namespace unicode_word_detail

}  // namespace base
