#pragma once
// Proofs for the verifier's tests: a fixed key, a hand-driven clock, the JSON text of a
// proof with chosen fields replaced, and its signature.

#include <gtest/gtest.h>
#include <sodium.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "base/clock.hpp"
#include "frame_voice/verifier.hpp"

namespace proof_test {

inline constexpr std::string_view challenge = "7d3c1b2a-9e8f-4a6b-8c5d-0e1f2a3b4c5d";
inline constexpr std::uint64_t now_ms = 1'765'000'000'000;

inline frame_voice::SigningKey test_key() {
    frame_voice::SigningKey key{};
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(7 * i + 3);
    return key;
}

inline std::string sign_with(const frame_voice::SigningKey& key, std::string_view payload) {
    std::array<unsigned char, crypto_auth_hmacsha256_BYTES> mac{};
    crypto_auth_hmacsha256(mac.data(), reinterpret_cast<const unsigned char*>(payload.data()), payload.size(),
                           key.data());
    std::array<char, 2 * crypto_auth_hmacsha256_BYTES + 1> hex{};
    sodium_bin2hex(hex.data(), hex.size(), mac.data(), mac.size());
    return std::string(hex.data(), 2 * mac.size());
}

// The lowercase HMAC-SHA256 of `payload` under the test key.
inline std::string sign(std::string_view payload) { return sign_with(test_key(), payload); }

inline std::string sign_with_other_key(std::string_view payload) {
    auto key = test_key();
    key[0] ^= 1;
    return sign_with(key, payload);
}

// A proof of the current challenge dated now, as the script writes it. `changes` maps a
// field to the JSON text of its new value; an empty text leaves the field out, and a field
// the proof does not have is added at the end.
inline std::string proof_text(const std::map<std::string, std::string>& changes) {
    std::vector<std::pair<std::string, std::string>> fields = {
        {"challenge", "\"" + std::string(challenge) + "\""},
        {"nonce", "\"0123456789abcdef0123456789abcdef:1\""},
        {"time", std::to_string(now_ms)},
        {"key", "\"k\""},
        {"metaKey", "true"},
        {"ctrlKey", "false"},
        {"shiftKey", "false"},
        {"altKey", "false"},
        {"inputFocused", "false"},
    };
    for (const auto& [name, value] : changes) {
        bool found = false;
        for (auto& field : fields) {
            if (field.first == name) {
                field.second = value;
                found = true;
            }
        }
        if (!found) fields.emplace_back(name, value);
    }
    std::string text = "{";
    for (const auto& [name, value] : fields) {
        if (value.empty()) continue;
        if (text.size() > 1) text += ",";
        text += "\"" + name + "\":" + value;
    }
    return text + "}";
}

// A verifier with the test key whose clock reads now_ms.
class VerifierFixture : public ::testing::Test {
protected:
    std::shared_ptr<base::ManualClock> clock = std::make_shared<base::ManualClock>(
        std::chrono::system_clock::time_point(std::chrono::milliseconds(now_ms)));
    std::shared_ptr<frame_voice::FrameVoiceVerifier> verifier =
        std::make_shared<frame_voice::FrameVoiceVerifier>(test_key(), clock);
};

}  // namespace proof_test
