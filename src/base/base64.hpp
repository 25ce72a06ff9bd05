#pragma once
// Standard base64 (RFC 4648, section 4): the alphabet with "+" and "/", padded with "=".

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace base {

std::string base64_encode(std::span<const std::uint8_t> bytes);
std::string base64_encode(std::string_view bytes);

// Decodes padded standard base64. Refuses (nothing) text whose length is not a multiple
// of four, characters outside the alphabet (white space included), padding anywhere but
// at the end, and pad bits that are not zero, so every value has exactly one text form.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace base
