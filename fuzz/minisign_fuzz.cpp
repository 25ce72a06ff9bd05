// links: kelo_updater_component kelo_base
//
// Feeds arbitrary bytes to minisign verification. The first byte picks what the rest is:
// a signature file, a public-key file (each given base64-encoded, as manifests and
// settings hold them), or a message. Nothing may crash, and a forgery must never verify:
// with the fixed key below, only the fixed message verifies under its two signatures, and
// no signature or key read from the input verifies the fixed message unless it is the
// fixed key's own.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "base/base64.hpp"
#include "updater/component/minisign.hpp"

namespace {

using namespace updater::component;

// A key pair made once with the minisign tool; its secret half was not kept.
constexpr std::string_view KEY =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNEUxM0JBM0QxMkI2Q0MxMQpSV1FSekxZU1Bib1RUaUJCVFZic09jaHVuMnhE"
    "S0hIQVNyVjdKaGdneDhUS1FqeVBoQ1ZGSWxJdgo=";
constexpr std::string_view MESSAGE = "kelowyn fuzz seed";
constexpr std::string_view PREHASHED =
    "dW50cnVzdGVkIGNvbW1lbnQ6IHNpZ25hdHVyZSBmcm9tIG1pbmlzaWduIHNlY3JldCBrZXkKUlVRUnpMWVNQYm9UVHZZK0hTVE5Zc1k0cGpzSDhV"
    "N2hJR0R5bExLd0RZK09seE9SWjBiYXhXSGlkdHY4K2RQc2Z1VjVMeTJZY0k4YjhtUFpxVEhTOENNcUMvSkVYV0ZHT2c0PQp0cnVzdGVkIGNvbW1l"
    "bnQ6IHRpbWVzdGFtcDoxNzE4MDAwMDAwCWZpbGU6ZnoubXNnCnIwRzFHVG1VSGhBUXhzUVdnbzJkZW1mcnUvSXhPVXVRWlJPOVdETmx3eXB2QzljV"
    "kZhZmdPd0EySXFEUnBNNStjUDJyVVRDYjlRNHNWdDBieFhwL0JBPT0K";
constexpr std::string_view LEGACY =
    "dW50cnVzdGVkIGNvbW1lbnQ6IHNpZ25hdHVyZSBmcm9tIG1pbmlzaWduIHNlY3JldCBrZXkKUldRUnpMWVNQYm9UVHIvZEN4Q2xKR2p5c2R2ZWJw"
    "dHBEWldiemxvcDc5Z0dJbitjckVudkcwV2NIZzdFc09FUW9nbXpNdVkxLzNYVnZ5YS90UTNHVE5hUzF0VkN2aWduMHdJPQp0cnVzdGVkIGNvbW1l"
    "bnQ6IGxlZ2FjeSBzZWVkCkVEd3VKeForRUovOUp5a01EZGVQblNCaGxsWnJJajhVdjIxOVM2SVBHcDdTcHdpaW1ReURqdDkzZXdoeG9TQXEwTEEx"
    "WGRNelBNdndqU2tZV3c4akFBPT0K";

std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

bool verifies(std::span<const std::uint8_t> message, std::string_view signature, std::string_view key) {
    return verify_minisign(message, signature, key).has_value();
}

bool same_signature(const MinisignSignature& signature, std::string_view fixed) {
    const auto other = parse_minisign_signature(fixed);
    return other && signature.algorithm == other->algorithm && signature.signature == other->signature &&
           signature.trusted_comment == other->trusted_comment && signature.global_signature == other->global_signature;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The fixed signatures must hold, or every other check below means nothing.
    static const bool seeds_verify = verifies(bytes_of(MESSAGE), PREHASHED, KEY) && verifies(bytes_of(MESSAGE), LEGACY, KEY);
    if (!seeds_verify) std::abort();
    if (size == 0) return 0;

    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::string encoded = base::base64_encode(rest);
    switch (data[0] % 3) {
        case 0: {
            // A signature from the input that verifies the fixed message is one of the
            // fixed ones, whatever its untrusted comment: nothing else can be made without
            // the secret key.
            const auto signature = parse_minisign_signature(encoded);
            if (signature && verifies(bytes_of(MESSAGE), encoded, KEY) && !same_signature(*signature, PREHASHED) &&
                !same_signature(*signature, LEGACY)) {
                std::abort();
            }
            (void)parse_minisign_signature(rest);
            break;
        }
        case 1: {
            const auto key = parse_minisign_key(encoded);
            if (key) (void)key_id_text(key->key_id);
            // Only the fixed key, whatever its comment, verifies the fixed signature.
            if (verifies(bytes_of(MESSAGE), PREHASHED, encoded) && key->key != parse_minisign_key(KEY)->key) std::abort();
            break;
        }
        default: {
            const bool same = rest == MESSAGE;
            if (verifies(bytes_of(rest), PREHASHED, KEY) != same || verifies(bytes_of(rest), LEGACY, KEY) != same) {
                std::abort();
            }
            break;
        }
    }
    return 0;
}
