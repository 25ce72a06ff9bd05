#pragma once
// minisign public keys and signatures, and the verification of a bundle against them.
//
// Both travel as standard base64 of the whole file that the minisign tool writes: a key
// file of an untrusted comment line and the key line, a signature file of an untrusted
// comment line, the signature line, a trusted comment line and the global signature
// line. Either kind of signature is accepted: the prehashed one, which signs the
// BLAKE2b-512 hash of the bundle, and the legacy one, which signs the bundle itself. The
// global signature covers the signature and the trusted comment together, so a comment
// that was changed fails the verification like a changed bundle does.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <sodium.h>

#include "updater/component/blake2b.hpp"

namespace updater::component {

using MinisignKeyId = std::array<std::uint8_t, 8>;

struct MinisignKey {
    MinisignKeyId key_id{};
    std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> key{};
};

enum class MinisignAlgorithm { Legacy, Prehashed };

struct MinisignSignature {
    MinisignAlgorithm algorithm = MinisignAlgorithm::Prehashed;
    MinisignKeyId key_id{};
    std::array<std::uint8_t, crypto_sign_BYTES> signature{};
    std::string trusted_comment;
    std::array<std::uint8_t, crypto_sign_BYTES> global_signature{};
};

// The key id as the minisign tool prints it: upper-case hexadecimal without leading zeros.
std::string key_id_text(const MinisignKeyId& key_id);

// Reads base64 of a public-key file. The error names what is wrong.
[[nodiscard]] std::expected<MinisignKey, std::string> parse_minisign_key(std::string_view encoded);

// Reads base64 of a signature file. The error names what is wrong.
[[nodiscard]] std::expected<MinisignSignature, std::string> parse_minisign_signature(std::string_view encoded);

// Verifies a message that arrives in pieces. A prehashed signature is hashed piece by
// piece, so that finishing costs almost nothing once the last piece is in; a legacy
// signature signs the message itself and is checked against the whole message at the end.
// One verifier serves one message on one thread.
class MinisignVerifier final {
public:
    // Refuses a signature made by another key than `key`.
    [[nodiscard]] static std::expected<MinisignVerifier, std::string> begin(MinisignSignature signature,
                                                                            const MinisignKey& key);

    void update(std::span<const std::uint8_t> piece);

    // `message` is the whole message, every piece given to update in order. Any failure
    // is an error: the message's signature, then the global signature over the trusted
    // comment.
    [[nodiscard]] std::expected<void, std::string> finish(std::span<const std::uint8_t> message);

private:
    MinisignVerifier(MinisignSignature signature, const MinisignKey& key);

    MinisignSignature m_signature;
    MinisignKey m_key;
    std::optional<Blake2b512> m_hash;  // a prehashed signature's hash; a legacy one needs none
};

// Verifies the whole `message` at once.
[[nodiscard]] std::expected<void, std::string> verify_minisign(std::span<const std::uint8_t> message,
                                                               const MinisignSignature& signature,
                                                               const MinisignKey& key);

// Parses both texts and verifies; the errors say which text was wrong.
[[nodiscard]] std::expected<void, std::string> verify_minisign(std::span<const std::uint8_t> message,
                                                               std::string_view encoded_signature,
                                                               std::string_view encoded_key);

}  // namespace updater::component
