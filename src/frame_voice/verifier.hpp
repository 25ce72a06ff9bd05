#pragma once
// Checks the proofs that the frame-voice script sends for voice shortcuts pressed inside
// embedded frames. A proof counts only when it is signed with this launch's key, belongs
// to the challenge the web user interface names, is at most 1,500 ms old and has not been
// seen before; its record is then the command's reply.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/clock.hpp"
#include "base/json.hpp"
#include "frame_voice/frame_voice.hpp"

namespace frame_voice {

// The one refusal every failed check gives, so that a page learns nothing about which
// check a forged proof failed.
inline constexpr std::string_view invalid_key_text = "Invalid or expired frame voice key";

inline constexpr std::size_t max_payload_bytes = 1024;
inline constexpr std::size_t challenge_bytes = 36;
inline constexpr std::size_t max_nonce_bytes = 80;
inline constexpr std::size_t max_key_bytes = 64;
inline constexpr std::uint64_t max_age_ms = 1500;
inline constexpr std::size_t max_seen_nonces = 1024;

// The proof record: the signed payload and the command's reply.
struct FrameVoiceKey {
    std::string challenge;
    std::string nonce;           // the frame document's id, ":" and its counter
    std::uint64_t time = 0;      // milliseconds since the Unix epoch, by the frame's clock
    std::string key;             // the keyboard event's key value
    bool meta_key = false;
    bool ctrl_key = false;
    bool shift_key = false;
    bool alt_key = false;
    bool input_focused = false;  // an editable element was on the event's path

    // Reads the JSON text of a proof: exactly the nine fields, each once and of its type,
    // "time" a non-negative integer of at most 64 bits. Nothing else is allowed, apart
    // from white space around the object.
    [[nodiscard]] static std::expected<FrameVoiceKey, std::string> parse(std::string_view text);

    bool operator==(const FrameVoiceKey&) const = default;
};

// {"challenge", "nonce", "time", "key", "metaKey", "ctrlKey", "shiftKey", "altKey",
// "inputFocused"}, in this order.
void to_json(base::Json& out, const FrameVoiceKey& key);

// Managed state registered by the plugin's set-up step. Safe from any thread: the nonce
// map has its own mutex, held only while it is pruned, searched and extended.
class FrameVoiceVerifier final {
public:
    explicit FrameVoiceVerifier(const SigningKey& key,
                                std::shared_ptr<const base::Clock> clock = base::Clock::shared_system());
    ~FrameVoiceVerifier();
    FrameVoiceVerifier(const FrameVoiceVerifier&) = delete;
    FrameVoiceVerifier& operator=(const FrameVoiceVerifier&) = delete;

    // The proof's record when every check passes; its nonce is then remembered, so the
    // same proof is refused from now on. Every refusal is invalid_key_text; a system clock
    // set before the Unix epoch gives that clock's own error text instead. Checks, in
    // order: payload size, signature form, HMAC-SHA256 of the payload (compared in
    // constant time), the record's form, the challenge, nonce and key sizes, altKey, the
    // time window, then the nonce map (pruned of entries older than the window; a nonce
    // seen before, or a full map, is refused).
    [[nodiscard]] std::expected<FrameVoiceKey, std::string> verify(std::string_view payload,
                                                                   std::string_view signature,
                                                                   std::string_view challenge);

    // How many nonces the map holds now.
    std::size_t seen_nonce_count() const;

private:
    mutable std::mutex m_mutex;
    std::unordered_map<std::string, std::uint64_t> m_seen_nonces;  // guarded by m_mutex
    SigningKey m_signing_key;
    std::shared_ptr<const base::Clock> m_clock;
};

// The command verify_frame_voice_key: the verified record as a JSON object, or the
// refusal text. Runs within the dispatch, on the main thread.
[[nodiscard]] std::expected<base::Json, std::string> verify_frame_voice_key(
    std::shared_ptr<FrameVoiceVerifier> verifier, std::string payload, std::string signature,
    std::string challenge);

}  // namespace frame_voice
