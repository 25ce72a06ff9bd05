#pragma once
// The plugin "frame-voice": a document-start script for every frame that signs voice
// shortcuts pressed inside embedded frames with a per-launch key, and the set-up step
// that hands the same key to the verifier (frame_voice/verifier.hpp).
//
// The key exists only in this process: it is drawn when the plugin is built, written into
// the script's text and kept by the verifier; it is never written to disk, logged or sent
// over the command bridge.

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "shell/shell.hpp"

namespace frame_voice {

inline constexpr std::string_view plugin_name = "frame-voice";

inline constexpr std::size_t signing_key_size = 32;
using SigningKey = std::array<std::uint8_t, signing_key_size>;

// 32 bytes from the system's cryptographic random source (through libsodium). Fails only
// when the source cannot be opened.
[[nodiscard]] std::expected<SigningKey, std::string> draw_signing_key();

// Exactly 64 hexadecimal digits of either case, as their 32 bytes: the text form of a
// proof's signature (HMAC-SHA256, as long as the key) and of a key handed to the test tools.
[[nodiscard]] std::optional<SigningKey> bytes_from_hex(std::string_view hex);

// The script's JavaScript source as kept beside this file: the rules and
// installFrameVoice, defined and not yet called.
std::string_view script_source();

// The whole script for `key`: the source inside a function expression that ends by
// calling installFrameVoice with the key as a JSON array of its 32 byte values.
std::string frame_voice_script(const SigningKey& key);

// The plugin with a fresh key. A random source that cannot be opened ends the process
// (internal error "frame voice signing key: ...").
shell::Plugin init();

// The plugin for a given key: its script, and a set-up step that registers a
// FrameVoiceVerifier with that key and `clock` as managed state.
shell::Plugin init_with_key(const SigningKey& key,
                            std::shared_ptr<const base::Clock> clock = base::Clock::shared_system());

}  // namespace frame_voice
