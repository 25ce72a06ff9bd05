#include "frame_voice/verifier.hpp"

#include <sodium.h>

#include <array>
#include <chrono>
#include <optional>
#include <utility>

#include "base/log.hpp"

namespace frame_voice {

namespace {

static_assert(signing_key_size == crypto_auth_hmacsha256_KEYBYTES);
static_assert(signing_key_size == crypto_auth_hmacsha256_BYTES, "a signature reads as key-sized bytes");

std::unexpected<std::string> refused() { return std::unexpected(std::string(invalid_key_text)); }

// Milliseconds since the Unix epoch, or the clock's error when it reads earlier.
std::expected<std::uint64_t, std::string> epoch_millis(const base::Clock& clock) {
    const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now().time_since_epoch()).count();
    if (since < 0) return std::unexpected(std::string("system clock is set before the Unix epoch"));
    return static_cast<std::uint64_t>(since);
}

}  // namespace

std::expected<FrameVoiceKey, std::string> FrameVoiceKey::parse(std::string_view text) {
    auto value = base::parse_json_strict(text);
    if (!value) return std::unexpected(std::move(value.error()));
    if (!value->is_object()) return std::unexpected(std::string("a proof is an object"));

    static constexpr std::array<std::string_view, 9> fields = {
        "challenge", "nonce", "time", "key", "metaKey", "ctrlKey", "shiftKey", "altKey", "inputFocused"};
    // The strict reader already refused a key given twice; nine distinct known keys are
    // then exactly the nine fields.
    if (value->size() != fields.size()) return std::unexpected(std::string("a proof has exactly nine fields"));
    for (const auto field : fields) {
        if (!value->contains(field)) return std::unexpected("missing field " + std::string(field));
    }

    const base::Json& object = *value;
    auto text_of = [&](std::string_view field) -> const std::string* {
        return object.at(field).is_string() ? object.at(field).get_ptr<const std::string*>() : nullptr;
    };
    auto flag_of = [&](std::string_view field) -> std::optional<bool> {
        if (!object.at(field).is_boolean()) return std::nullopt;
        return object.at(field).get<bool>();
    };

    const std::string* challenge = text_of("challenge");
    const std::string* nonce = text_of("nonce");
    const std::string* key = text_of("key");
    // Only a non-negative integer that fits in 64 bits reads as unsigned; larger ones,
    // fractions and exponents read as floating point.
    const base::Json& time = object.at("time");
    const auto meta = flag_of("metaKey");
    const auto ctrl = flag_of("ctrlKey");
    const auto shift = flag_of("shiftKey");
    const auto alt = flag_of("altKey");
    const auto input_focused = flag_of("inputFocused");
    if (!challenge || !nonce || !key || !time.is_number_unsigned() || !meta || !ctrl || !shift || !alt ||
        !input_focused) {
        return std::unexpected(std::string("a proof field has the wrong type"));
    }
    return FrameVoiceKey{*challenge, *nonce, time.get<std::uint64_t>(), *key, *meta, *ctrl, *shift, *alt,
                         *input_focused};
}

void to_json(base::Json& out, const FrameVoiceKey& key) {
    out = base::Json::object();
    out["challenge"] = key.challenge;
    out["nonce"] = key.nonce;
    out["time"] = key.time;
    out["key"] = key.key;
    out["metaKey"] = key.meta_key;
    out["ctrlKey"] = key.ctrl_key;
    out["shiftKey"] = key.shift_key;
    out["altKey"] = key.alt_key;
    out["inputFocused"] = key.input_focused;
}

FrameVoiceVerifier::FrameVoiceVerifier(const SigningKey& key, std::shared_ptr<const base::Clock> clock)
    : m_signing_key(key), m_clock(std::move(clock)) {
    // libsodium picks its implementations once, before the first use.
    if (::sodium_init() < 0) base::internal_error("frame voice verifier: libsodium could not start");
}

FrameVoiceVerifier::~FrameVoiceVerifier() { ::sodium_memzero(m_signing_key.data(), m_signing_key.size()); }

std::expected<FrameVoiceKey, std::string> FrameVoiceVerifier::verify(std::string_view payload,
                                                                     std::string_view signature,
                                                                     std::string_view challenge) {
    const auto now = epoch_millis(*m_clock);
    if (!now) return std::unexpected(now.error());

    if (payload.size() > max_payload_bytes) return refused();
    const auto mac = bytes_from_hex(signature);
    if (!mac) return refused();
    if (::crypto_auth_hmacsha256_verify(mac->data(), reinterpret_cast<const unsigned char*>(payload.data()),
                                        payload.size(), m_signing_key.data()) != 0) {
        return refused();
    }

    auto proof = FrameVoiceKey::parse(payload);
    if (!proof) return refused();
    if (proof->challenge.size() != challenge_bytes || proof->challenge != challenge) return refused();
    if (proof->nonce.size() > max_nonce_bytes) return refused();
    if (proof->key.empty() || proof->key.size() > max_key_bytes) return refused();
    if (proof->alt_key) return refused();
    if (proof->time > *now || *now - proof->time > max_age_ms) return refused();

    std::lock_guard lock(m_mutex);
    // An entry dated after now (the host clock was set back since it was stored) stays,
    // so that its proof remains a replay.
    std::erase_if(m_seen_nonces, [&](const auto& entry) { return entry.second < *now && *now - entry.second > max_age_ms; });
    if (m_seen_nonces.contains(proof->nonce)) return refused();
    if (m_seen_nonces.size() >= max_seen_nonces) return refused();
    m_seen_nonces.emplace(proof->nonce, proof->time);
    return proof;
}

std::size_t FrameVoiceVerifier::seen_nonce_count() const {
    std::lock_guard lock(m_mutex);
    return m_seen_nonces.size();
}

std::expected<base::Json, std::string> verify_frame_voice_key(std::shared_ptr<FrameVoiceVerifier> verifier,
                                                              std::string payload, std::string signature,
                                                              std::string challenge) {
    auto proof = verifier->verify(payload, signature, challenge);
    if (!proof) return std::unexpected(std::move(proof.error()));
    return base::Json(*proof);
}

}  // namespace frame_voice
