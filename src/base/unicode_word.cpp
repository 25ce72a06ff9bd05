/*
 * Binary-searches sorted, disjoint, inclusive ranges for the last one starting at or before the
 * code point, then checks that range's end.
 */
#include "base/unicode_word.hpp"

#include <algorithm>

namespace base {

bool is_word_char(char32_t c) {
    using unicode_word_detail::Range;
    const Range* begin = unicode_word_detail::ranges;
    const Range* end = begin + unicode_word_detail::range_count;
    const Range* range = std::upper_bound(begin, end, c, [](char32_t value, const Range& r) { return value < r.first; });
    return range != begin && c <= (range - 1)->last;
}

}  // namespace base
