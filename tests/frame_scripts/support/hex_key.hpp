#pragma once
// The frame-voice signing key as the browser tests pass it to their tools: 64 hexadecimal
// digits.

#include <sodium.h>

#include <optional>
#include <string_view>

#include "frame_voice/frame_voice.hpp"

namespace frame_scripts_test {

inline std::optional<frame_voice::SigningKey> parse_hex_key(std::string_view hex) {
    frame_voice::SigningKey key{};
    std::size_t length = 0;
    const char* end = nullptr;
    if (::sodium_init() < 0 ||
        ::sodium_hex2bin(key.data(), key.size(), hex.data(), hex.size(), nullptr, &length, &end) != 0 ||
        length != key.size() || end != hex.data() + hex.size()) {
        return std::nullopt;
    }
    return key;
}

}  // namespace frame_scripts_test
