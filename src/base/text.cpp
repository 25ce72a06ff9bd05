/*
 * Decodes and checks UTF-8 and builds small text helpers on that. decode_utf8 reads one sequence
 * from the front and signals failure by length 0; decode_one turns this into an empty optional,
 * and trim, is_valid_utf8, to_utf8_lossy and abbreviate step through the text by the lengths
 * found. The case and replace helpers work on plain bytes and do not need valid UTF-8.
 */
#include "base/text.hpp"

#include <cstdint>
#include <optional>

namespace base {

// A zero byte decodes to code point 0 with length 1, so callers must test the length, not the code
// point, for failure.
DecodedChar decode_utf8(std::string_view bytes) {
    if (bytes.empty()) return {};
    const auto b0 = static_cast<unsigned char>(bytes[0]);
    if (b0 < 0x80) return {b0, 1};
    std::size_t length = 0;
    char32_t cp = 0;
    // The smallest code point that needs this many bytes. C0 80 would decode to 0, below 0x80, and
    // is refused as overlong.
    char32_t min = 0;
    if ((b0 & 0xE0) == 0xC0) {
        length = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        length = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        length = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        return {};
    }
    if (bytes.size() < length) return {};
    for (std::size_t i = 1; i < length; ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if ((b & 0xC0) != 0x80) return {};
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {};
    return {cp, length};
}

namespace {

std::optional<DecodedChar> decode_one(std::string_view bytes) {
    const auto decoded = decode_utf8(bytes);
    if (decoded.length == 0) return std::nullopt;
    return decoded;
}

// Length of the longest prefix of an invalid sequence that could still have become
// valid; it is replaced by a single U+FFFD, as the usual lossy decoders do.
std::size_t invalid_prefix_length(std::string_view bytes) {
    // `bytes` must not be empty. The result is at least 1, which keeps the loop in to_utf8_lossy
    // moving.
    const auto b0 = static_cast<unsigned char>(bytes[0]);
    std::size_t expected = 1;
    if (b0 >= 0xC2 && b0 <= 0xDF) expected = 2;
    else if (b0 >= 0xE0 && b0 <= 0xEF) expected = 3;
    else if (b0 >= 0xF0 && b0 <= 0xF4) expected = 4;
    std::size_t i = 1;
    while (i < expected && i < bytes.size()) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        // After four lead bytes the second byte has a narrower range, which keeps out overlong
        // forms (E0, F0), surrogates (ED) and values above 0x10FFFF (F4).
        unsigned char lo = 0x80, hi = 0xBF;
        if (i == 1) {
            if (b0 == 0xE0) lo = 0xA0;
            if (b0 == 0xED) hi = 0x9F;
            if (b0 == 0xF0) lo = 0x90;
            if (b0 == 0xF4) hi = 0x8F;
        }
        if (b < lo || b > hi) break;
        ++i;
    }
    // For E2 82 41 this is 2: one U+FFFD stands for the first two bytes, and 41 is decoded next as
    // "A".
    return i;
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Length of the last UTF-8 sequence that ends at `end`, when it is well formed.
std::optional<DecodedChar> decode_last(std::string_view text) {
    // Tries the last one to four bytes. The length must match too: for 41 80 the two-byte try
    // decodes "A" alone, with length 1, and is refused.
    for (std::size_t length = 1; length <= 4 && length <= text.size(); ++length) {
        auto decoded = decode_one(text.substr(text.size() - length));
        if (decoded && decoded->length == length) return decoded;
    }
    return std::nullopt;
}

}  // namespace

std::string_view trim(std::string_view text) {
    while (!text.empty()) {
        auto decoded = decode_one(text);
        // An ill-formed sequence stops the trimming just as a visible character does.
        if (!decoded || !is_white_space(decoded->code_point)) break;
        text.remove_prefix(decoded->length);
    }
    while (!text.empty()) {
        auto decoded = decode_last(text);
        if (!decoded || !is_white_space(decoded->code_point)) break;
        text.remove_suffix(decoded->length);
    }
    return text;
}

bool is_valid_utf8(std::string_view bytes) {
    while (!bytes.empty()) {
        auto decoded = decode_one(bytes);
        if (!decoded) return false;
        bytes.remove_prefix(decoded->length);
    }
    return true;
}

std::string to_utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        if (auto decoded = decode_one(bytes)) {
            out.append(bytes.substr(0, decoded->length));
            bytes.remove_prefix(decoded->length);
        } else {
            out.append("\xEF\xBF\xBD");
            bytes.remove_prefix(invalid_prefix_length(bytes));
        }
    }
    return out;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (auto& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string abbreviate(std::string_view text, std::size_t max_characters) {
    std::size_t cut = 0;
    for (std::size_t characters = 0; characters < max_characters && cut < text.size(); ++characters) {
        auto decoded = decode_one(text.substr(cut));
        cut += decoded ? decoded->length : 1;
    }
    // Reaching the end means the text is within the limit. With a limit of 3, "héllo" is cut at
    // byte 4 and gives "hél...".
    if (cut == text.size()) return std::string(text);
    return std::string(text.substr(0, cut)) + "...";
}

bool starts_with_ignoring_ascii_case(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && ascii_lower(text.substr(0, prefix.size())) == ascii_lower(prefix);
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
    // An empty `from` would be found at `start` again and again without moving it, and the loop
    // would not end.
    if (from.empty()) return std::string(text);
    std::string result;
    result.reserve(text.size());
    std::size_t start = 0;
    for (std::size_t found = text.find(from); found != std::string_view::npos; found = text.find(from, start)) {
        result.append(text.substr(start, found - start)).append(to);
        // Replacing "aa" by "b" in "aaa" moves `start` to 2; no match is left there, and the
        // remaining "a" makes "ba".
        start = found + from.size();
    }
    result.append(text.substr(start));
    return result;
}

}  // namespace base
