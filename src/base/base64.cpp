/*
 * Converts bytes to base64 text and back, packing three bytes or four characters into a 24-bit
 * number. Encoding indexes the alphabet, and decoding looks characters up in a reverse table built
 * from it at compile time. Decoding returns nothing at the first broken rule, so a caller never
 * gets partial bytes.
 */
#include "base/base64.hpp"

#include <array>

namespace base {

namespace {

constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::int8_t, 256> make_reverse() {
    std::array<std::int8_t, 256> table{};
    // -1 marks bytes outside the alphabet. "=" is one of them, so misplaced padding fails the same
    // lookup.
    table.fill(-1);
    for (std::size_t i = 0; i < alphabet.size(); ++i) table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
    return table;
}

constexpr auto reverse = make_reverse();

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t n = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += alphabet[(n >> 6) & 63];
        out += alphabet[n & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        // The missing low bytes count as zero: the single byte 0x4D gives the indexes 19 and 16,
        // hence "TQ==".
        std::uint32_t n = std::uint32_t{bytes[i]} << 16;
        if (rest == 2) n |= std::uint32_t{bytes[i + 1]} << 8;
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += rest == 2 ? alphabet[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::string base64_encode(std::string_view bytes) {
    return base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t padding = 0;
    // A non-empty text has at least four characters here, so looking at the last two stays in
    // range.
    if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        const std::size_t significant = last ? 4 - padding : 4;
        std::uint32_t n = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            std::int8_t value = 0;
            // Padding places skip the lookup and add six zero bits, which keeps the real bits
            // aligned.
            if (k < significant) {
                value = reverse[static_cast<unsigned char>(text[i + k])];
                if (value < 0) return std::nullopt;
            }
            n = (n << 6) | static_cast<std::uint32_t>(value);
        }
        out.push_back(static_cast<std::uint8_t>(n >> 16));
        if (significant >= 3) out.push_back(static_cast<std::uint8_t>(n >> 8));
        if (significant == 4) out.push_back(static_cast<std::uint8_t>(n));
        // Bits below the last whole byte must be zero, else two texts would decode alike.
        if (significant == 3 && (n & 0xFF) != 0) return std::nullopt;
        // "TR==" leaves n at 0x4D1000, whose low 16 bits are not zero, so it is refused, while
        // "TQ==" decodes to 0x4D.
        if (significant == 2 && (n & 0xFFFF) != 0) return std::nullopt;
    }
    return out;
}

}  // namespace base
