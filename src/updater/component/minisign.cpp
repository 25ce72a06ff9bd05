/*
 * Turns the base64 text of minisign key and signature files into fixed-size records and checks a
 * message against them with libsodium's Ed25519 verification. Parsing goes from the decoded file
 * to a checked number of lines, then to a line of checked length, from which fields are copied at
 * fixed offsets. Verification starts with begin, which initialises libsodium and compares the key
 * ids, takes the message through update and ends with finish. Whether the verifier holds a hash
 * state decides its path: with one, the pieces are hashed and the hash is checked; without one,
 * only the whole message given to finish counts.
 */
#include "updater/component/minisign.hpp"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "base/base64.hpp"

namespace updater::component {

namespace {

// The space at the end is part of each prefix, so a line with an empty comment must still carry
// it.
constexpr std::string_view untrusted_prefix = "untrusted comment: ";
constexpr std::string_view trusted_prefix = "trusted comment: ";
// The two signature tags differ only in the case of the second letter, so they must be compared
// case-sensitively.
constexpr std::string_view key_algorithm = "Ed";
constexpr std::string_view legacy_algorithm = "Ed";
constexpr std::string_view prehashed_algorithm = "ED";
// A two-byte algorithm tag, the eight-byte key id and the payload: 2 + 8 + 32 = 42 bytes for a
// key, 2 + 8 + 64 = 74 for a signature.
constexpr std::size_t key_line_bytes = 2 + 8 + crypto_sign_PUBLICKEYBYTES;
constexpr std::size_t signature_line_bytes = 2 + 8 + crypto_sign_BYTES;

// Verifiers may start on several threads at once; call_once makes the later ones wait until the
// first initialisation has ended.
void init_sodium_once() {
    static std::once_flag once;
    std::call_once(once, [] {
        // It fails only when the system has no random source, which verification never uses.
        if (sodium_init() < 0) return;
    });
}

// Returns a bare std::unexpected, which converts to std::expected of any value type, so the
// parsers with their different results can share it.
std::unexpected<std::string> refused(std::string_view what, std::string_view why) {
    return std::unexpected(std::string(what) + " " + std::string(why));
}

// The file's lines without their line ends. A final line end is optional, and a carriage
// return before a line feed is dropped, so that files written on any system read alike.
std::expected<std::vector<std::string>, std::string> file_lines(std::string_view encoded, std::string_view what,
                                                                std::size_t wanted) {
    const auto decoded = base::base64_decode(encoded);
    if (!decoded) return refused(what, "is not standard base64");
    std::string_view text(reinterpret_cast<const char*>(decoded->data()), decoded->size());
    // Only one line end is removed. A blank line after it still counts, so a two-line file ending
    // in two line feeds has three lines and is refused.
    if (text.ends_with('\n')) text.remove_suffix(1);
    std::vector<std::string> lines;
    // The last line has no line feed left, so find gives npos, substr takes the rest, and the line
    // is stored before the loop ends. Empty text therefore yields one empty line, not none.
    while (true) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        // The line is copied into a string because the view points into the decoded bytes, which
        // are gone once this function returns.
        lines.emplace_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    // The exact count is what lets the parsers index the lines without checking that they exist.
    if (lines.size() != wanted) {
        return refused(what, "has " + std::to_string(lines.size()) + " lines, expected " + std::to_string(wanted));
    }
    return lines;
}

// The bytes of a base64 line that must decode to exactly `size` bytes.
std::expected<std::vector<std::uint8_t>, std::string> line_bytes(const std::string& line, std::size_t size,
                                                                 std::string_view what) {
    auto bytes = base::base64_decode(line);
    if (!bytes) return refused(what, "is not standard base64");
    // The callers copy fields at fixed offsets without further checks, so a line that is too long
    // is refused just as one that is too short.
    if (bytes->size() != size) {
        return refused(what, "holds " + std::to_string(bytes->size()) + " bytes, expected " + std::to_string(size));
    }
    return std::move(*bytes);
}

// Copies as many bytes as the target array holds. The caller must ensure that offset + N does not
// pass the end of `bytes`; the fixed line sizes do so here, as with a key of 32 bytes at offset 10
// in a line of 42.
template <std::size_t N>
void copy_to(std::array<std::uint8_t, N>& target, const std::vector<std::uint8_t>& bytes, std::size_t offset) {
    std::memcpy(target.data(), bytes.data() + offset, N);
}

// The result is a view into `bytes`, which must hold at least two bytes and outlive it.
std::string_view algorithm_of(const std::vector<std::uint8_t>& bytes) {
    return std::string_view(reinterpret_cast<const char*>(bytes.data()), 2);
}

}  // namespace

std::string key_id_text(const MinisignKeyId& key_id) {
    // The tool reads the id as a little-endian number, so the last byte comes first.
    static constexpr char digits[] = "0123456789ABCDEF";
    // For the id bytes 34 12 00 00 00 00 00 00 the loop builds "0000000000001234", and the text
    // returned is "1234".
    std::string text;
    for (auto byte = key_id.rbegin(); byte != key_id.rend(); ++byte) {
        text += digits[*byte >> 4];
        text += digits[*byte & 0xF];
    }
    // Printed as a number, it has no leading zeros.
    const std::size_t first = std::min(text.find_first_not_of('0'), text.size() - 1);
    // An id of zeros has no other digit to find; the minimum then picks the last position, so the
    // text is "0" and not empty.
    return text.substr(first);
}

std::expected<MinisignKey, std::string> parse_minisign_key(std::string_view encoded) {
    const auto lines = file_lines(encoded, "the public key", 2);
    if (!lines) return std::unexpected(lines.error());
    // Only the prefix is checked. The comment's text is dropped, and no signature covers it.
    if (!(*lines)[0].starts_with(untrusted_prefix)) {
        return refused("the public key", "does not begin with \"untrusted comment: \"");
    }
    const auto bytes = line_bytes((*lines)[1], key_line_bytes, "the public key's key line");
    if (!bytes) return std::unexpected(bytes.error());
    if (algorithm_of(*bytes) != key_algorithm) return refused("the public key", "is not an Ed25519 key");
    MinisignKey key;
    // The id fills bytes 2 to 9 and the key bytes 10 to 41, directly after the tag.
    copy_to(key.key_id, *bytes, 2);
    copy_to(key.key, *bytes, 10);
    return key;
}

std::expected<MinisignSignature, std::string> parse_minisign_signature(std::string_view encoded) {
    const auto lines = file_lines(encoded, "the signature", 4);
    if (!lines) return std::unexpected(lines.error());
    if (!(*lines)[0].starts_with(untrusted_prefix)) {
        return refused("the signature", "does not begin with \"untrusted comment: \"");
    }
    const auto bytes = line_bytes((*lines)[1], signature_line_bytes, "the signature line");
    if (!bytes) return std::unexpected(bytes.error());
    MinisignSignature signature;
    // The tag decides how the message is checked later: it becomes the algorithm that the
    // verifier's constructor looks at.
    if (algorithm_of(*bytes) == prehashed_algorithm) {
        signature.algorithm = MinisignAlgorithm::Prehashed;
    } else if (algorithm_of(*bytes) == legacy_algorithm) {
        signature.algorithm = MinisignAlgorithm::Legacy;
    } else {
        return refused("the signature", "uses an unknown algorithm");
    }
    copy_to(signature.key_id, *bytes, 2);
    copy_to(signature.signature, *bytes, 10);
    if (!(*lines)[2].starts_with(trusted_prefix)) {
        return refused("the signature's third line", "does not begin with \"trusted comment: \"");
    }
    // The comment is kept without its prefix and without a carriage return, because the global
    // signature is checked over exactly these bytes. Trimming or converting the text would make
    // that check fail.
    signature.trusted_comment = (*lines)[2].substr(trusted_prefix.size());
    // This line is the bare 64-byte signature with no tag or key id in front, hence the offset 0
    // below.
    const auto global = line_bytes((*lines)[3], crypto_sign_BYTES, "the global signature");
    if (!global) return std::unexpected(global.error());
    copy_to(signature.global_signature, *global, 0);
    return signature;
}

// m_hash is set exactly when the signature is prehashed; update and finish test it instead of the
// algorithm.
MinisignVerifier::MinisignVerifier(MinisignSignature signature, const MinisignKey& key)
    : m_signature(std::move(signature)), m_key(key) {
    if (m_signature.algorithm == MinisignAlgorithm::Prehashed) m_hash.emplace();
}

std::expected<MinisignVerifier, std::string> MinisignVerifier::begin(MinisignSignature signature,
                                                                     const MinisignKey& key) {
    // The constructor is private, so each verifier passes through here and libsodium is
    // initialised before finish uses it.
    init_sodium_once();
    // A mismatch is found before any of the message is needed, and the error can name both keys.
    // Equal ids prove nothing about the message; that is left to finish.
    if (signature.key_id != key.key_id) {
        return std::unexpected("the signature was made with key " + key_id_text(signature.key_id) +
                               ", not with the configured key " + key_id_text(key.key_id));
    }
    return MinisignVerifier(std::move(signature), key);
}

// Does nothing for a legacy signature, so callers can pass on pieces without knowing the kind.
void MinisignVerifier::update(std::span<const std::uint8_t> piece) {
    if (m_hash) m_hash->update(piece);
}

// For a prehashed signature the result rests on the pieces given to update and `message` is not
// read; for a legacy one it is the other way round. Callers that don't know the kind must supply
// both.
std::expected<void, std::string> MinisignVerifier::finish(std::span<const std::uint8_t> message) {
    bool message_verified = false;
    if (m_hash) {
        const auto hash = m_hash->finish();
        if (!hash) return std::unexpected(std::string("the bundle could not be hashed"));
        // libsodium returns 0 for a match. The signed message here is the hash itself, not the
        // bundle.
        message_verified = crypto_sign_verify_detached(m_signature.signature.data(), hash->data(), hash->size(),
                                                       m_key.key.data()) == 0;
    } else {
        message_verified = crypto_sign_verify_detached(m_signature.signature.data(), message.data(), message.size(),
                                                       m_key.key.data()) == 0;
    }
    if (!message_verified) return std::unexpected(std::string("the signature does not match the bundle"));

    // Rebuilds what the global signature signs: the 64 signature bytes followed directly by the
    // comment. A comment of 20 bytes gives 84 bytes to check.
    std::vector<std::uint8_t> signed_comment(m_signature.signature.begin(), m_signature.signature.end());
    signed_comment.insert(signed_comment.end(), m_signature.trusted_comment.begin(), m_signature.trusted_comment.end());
    if (crypto_sign_verify_detached(m_signature.global_signature.data(), signed_comment.data(), signed_comment.size(),
                                    m_key.key.data()) != 0) {
        return std::unexpected(std::string("the signature's trusted comment was not signed with the key"));
    }
    return {};
}

// The whole message goes to update as a single piece and again to finish, which covers both kinds
// of signature.
std::expected<void, std::string> verify_minisign(std::span<const std::uint8_t> message,
                                                 const MinisignSignature& signature, const MinisignKey& key) {
    auto verifier = MinisignVerifier::begin(signature, key);
    if (!verifier) return std::unexpected(verifier.error());
    verifier->update(message);
    return verifier->finish(message);
}

std::expected<void, std::string> verify_minisign(std::span<const std::uint8_t> message,
                                                 std::string_view encoded_signature, std::string_view encoded_key) {
    // The key is parsed first, so when both texts are bad the error is the key's.
    const auto key = parse_minisign_key(encoded_key);
    if (!key) return std::unexpected(key.error());
    const auto signature = parse_minisign_signature(encoded_signature);
    if (!signature) return std::unexpected(signature.error());
    return verify_minisign(message, *signature, *key);
}

}  // namespace updater::component
