// links: kelo_frame_voice kelo_base
// The frame-voice verifier on arbitrary proofs. The first byte chooses the signature: odd
// signs the rest of the input correctly (in upper case when bit 1 is set too), so that
// the fuzzer reaches the record's reader and the later checks; even takes the next 64
// bytes as the signature and the remainder as the payload.
#include <sodium.h>

#include <array>
#include <cctype>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "frame_voice/verifier.hpp"

namespace {

constexpr std::string_view challenge = "7d3c1b2a-9e8f-4a6b-8c5d-0e1f2a3b4c5d";
constexpr std::uint64_t now_ms = 1'765'000'000'000;

// Aborts, so that libFuzzer keeps the input, when a property does not hold.
void require(bool holds) {
    if (!holds) std::abort();
}

frame_voice::SigningKey fuzz_key() {
    frame_voice::SigningKey key{};
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i + 1);
    return key;
}

std::string signature_of(std::string_view payload, bool upper) {
    const auto key = fuzz_key();
    std::array<unsigned char, crypto_auth_hmacsha256_BYTES> mac{};
    crypto_auth_hmacsha256(mac.data(), reinterpret_cast<const unsigned char*>(payload.data()), payload.size(),
                           key.data());
    std::array<char, 2 * crypto_auth_hmacsha256_BYTES + 1> hex{};
    sodium_bin2hex(hex.data(), hex.size(), mac.data(), mac.size());
    std::string out(hex.data(), 2 * mac.size());
    if (upper) {
        for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    const bool signed_here = (data[0] & 1) != 0;
    std::string signature;
    std::string_view payload;
    if (signed_here) {
        payload = rest;
        signature = signature_of(payload, (data[0] & 2) != 0);
    } else {
        signature = std::string(rest.substr(0, 64));
        payload = rest.substr(signature.size());
    }

    auto clock = std::make_shared<base::ManualClock>(
        std::chrono::system_clock::time_point(std::chrono::milliseconds(now_ms)));
    frame_voice::FrameVoiceVerifier verifier(fuzz_key(), clock);
    const auto result = verifier.verify(payload, signature, challenge);
    if (!result) {
        require(result.error() == frame_voice::invalid_key_text);
        require(verifier.seen_nonce_count() == 0);
        return 0;
    }
    // Only what passes every check comes back, and only once.
    require(payload.size() <= frame_voice::max_payload_bytes);
    require(result->challenge == challenge);
    require(result->nonce.size() <= frame_voice::max_nonce_bytes);
    require(!result->key.empty() && result->key.size() <= frame_voice::max_key_bytes);
    require(!result->alt_key);
    require(result->time <= now_ms && now_ms - result->time <= frame_voice::max_age_ms);
    require(verifier.seen_nonce_count() == 1);
    const auto written = frame_voice::FrameVoiceKey::parse(base::to_json_compact(base::Json(*result)));
    require(written.has_value() && *written == *result);
    require(!verifier.verify(payload, signature, challenge).has_value());
    return 0;
}
