// minisign verification against signatures that the minisign tool makes in the test.

#include <gtest/gtest.h>

#include <functional>

#include "fixtures.hpp"
#include "support/case_name.hpp"
#include "updater/component/minisign.hpp"

namespace updater_test {
namespace {

using updater::component::MinisignVerifier;
using updater::component::parse_minisign_key;
using updater::component::parse_minisign_signature;
using updater::component::verify_minisign;

// Text that is not base64 gives an empty string instead of an error, so callers pass only text
// known to decode, such as the keys and signatures made by the tool.
std::string decoded(const std::string& encoded) {
    const auto bytes = base::base64_decode(encoded);
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

// The shared signed bundle under shorter names, made when the first test needs it.
class Minisign : public ::testing::Test {
protected:
    // The members are const references into one bundle shared between tests. A test that needs a
    // spoiled signature or message has to copy it first, as MinisignFailure does.
    const SigningKey& release_key = signed_bundle().release_key;
    const std::vector<std::uint8_t>& bundle = signed_bundle().bundle;
    const std::string& prehashed = signed_bundle().prehashed;
    const std::string& legacy = signed_bundle().legacy;
    const std::string& by_other_key = signed_bundle().by_other_key;
};

// The two forms sign different things: a prehashed signature covers a BLAKE2b hash of the bundle,
// a legacy one the bundle itself. Both have to pass through the same call.
TEST_F(Minisign, a_prehashed_and_a_legacy_signature_of_the_release_key_verify) {
    EXPECT_TRUE(verify_minisign(bundle, prehashed, release_key.pubkey).has_value());
    EXPECT_TRUE(verify_minisign(bundle, legacy, release_key.pubkey).has_value());
}

TEST_F(Minisign, the_key_id_reads_as_the_tool_prints_it) {
    const auto key = parse_minisign_key(release_key.pubkey);
    ASSERT_TRUE(key.has_value()) << key.error();
    // The first line of the decoded key file is the comment in which the tool prints the key id.
    // Comparing against it catches a wrong byte order or padding in key_id_text.
    const std::string comment = decoded(release_key.pubkey).substr(0, decoded(release_key.pubkey).find('\n'));
    EXPECT_EQ(comment, "untrusted comment: minisign public key " + updater::component::key_id_text(key->key_id));
}

TEST_F(Minisign, a_message_given_in_pieces_verifies_like_the_whole) {
    for (const auto& signature_text : {prehashed, legacy}) {
        // The parsed signature and key are dereferenced unchecked, which holds because both come
        // from the tool; only the result of begin is tested.
        auto verifier = MinisignVerifier::begin(*parse_minisign_signature(signature_text), *parse_minisign_key(release_key.pubkey));
        ASSERT_TRUE(verifier.has_value()) << verifier.error();
        const std::span<const std::uint8_t> whole(bundle);
        // The step of 7,001 bytes is odd, so the pieces do not line up with the 128-byte blocks of
        // BLAKE2b and the hash has to carry partial blocks over. The last piece is whatever
        // remains.
        for (std::size_t at = 0; at < whole.size(); at += 7'001) {
            verifier->update(whole.subspan(at, std::min<std::size_t>(7'001, whole.size() - at)));
        }
        // The whole message is handed over again at the end, since a legacy signature covers the
        // bytes themselves and cannot be checked from a hash of the pieces.
        EXPECT_TRUE(verifier->finish(whole).has_value());
    }
}

struct FailureCase {
    std::string name;
    // Makes the failing input from the release key's prehashed and legacy signatures,
    // the other key's signature, and the bundle.
    std::function<void(std::string& signature, std::vector<std::uint8_t>& message)> spoil;
    // Looked for as a part of the message, so a case can leave out text that varies, such as the
    // key ids after "was made with key ".
    std::string error;
};

// The signature file with one of its lines replaced.
std::string with_line(const std::string& encoded, std::size_t index, const std::string& line) {
    // The index counts from 0, so 1 is the signature line and 2 the trusted comment. It must name
    // an existing line: when find meets no further newline, npos + 1 is 0 and the search starts
    // again at the front.
    std::string text = decoded(encoded);
    std::size_t start = 0;
    for (std::size_t i = 0; i < index; ++i) start = text.find('\n', start) + 1;
    // The newline itself stays, so the file keeps its number of lines and fails for the content of
    // the line, not for the count.
    text.replace(start, text.find('\n', start) - start, line);
    return base::base64_encode(text);
}

// Minisign is already a gtest fixture, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class MinisignFailure : public Minisign, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(MinisignFailure, is_an_error) {
    // Each case starts from a pair that verifies, copied so that spoil may change either one.
    std::string signature = prehashed;
    std::vector<std::uint8_t> message = bundle;
    GetParam().spoil(signature, message);
    const auto verified = verify_minisign(message, signature, release_key.pubkey);
    ASSERT_FALSE(verified.has_value());
    EXPECT_NE(verified.error().find(GetParam().error), std::string::npos) << verified.error();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MinisignFailure,
    ::testing::Values(
        FailureCase{"one_byte_of_the_bundle_changed",
                    [](std::string&, std::vector<std::uint8_t>& message) { message[123'456] ^= 0x01; },
                    "the signature does not match the bundle"},
        FailureCase{"one_byte_changed_under_a_legacy_signature",
                    [](std::string& signature, std::vector<std::uint8_t>& message) {
                        // Switching to the legacy signature takes the path without prehashing,
                        // where a changed byte must be noticed as well.
                        signature = signed_bundle().legacy;
                        message.front() ^= 0x80;
                    },
                    "the signature does not match the bundle"},
        FailureCase{"a_byte_added", [](std::string&, std::vector<std::uint8_t>& message) { message.push_back(0); },
                    "the signature does not match the bundle"},
        FailureCase{"signature_of_another_key",
                    [](std::string& signature, std::vector<std::uint8_t>&) { signature = signed_bundle().by_other_key; },
                    "the signature was made with key "},
        FailureCase{"truncated_signature",
                    [](std::string& signature, std::vector<std::uint8_t>&) {
                        // The decoded text is halved and then encoded again, so the outer base64
                        // stays valid. The cut falls inside the second line, which is why two
                        // lines are counted.
                        signature = base::base64_encode(decoded(signature).substr(0, decoded(signature).size() / 2));
                    },
                    "the signature has 2 lines, expected 4"},
        FailureCase{"signature_line_cut_short",
                    [](std::string& signature, std::vector<std::uint8_t>&) {
                        // The 24 base64 characters decode to 18 bytes, so the length is refused
                        // before the content matters.
                        signature = with_line(signature, 1, "RUQAAAAAAAAAAAAAAAAAAAAA");
                    },
                    "the signature line holds 18 bytes, expected 74"},
        FailureCase{"wrong_trusted_comment",
                    [](std::string& signature, std::vector<std::uint8_t>&) {
                        // The prefix is right and the signature over the bundle is untouched; only
                        // the last line of the file, which signs the trusted comment, can reveal
                        // this change.
                        signature = with_line(signature, 2, "trusted comment: timestamp:1718000001\tfile:bundle.tar.gz");
                    },
                    "the signature's trusted comment was not signed with the key"},
        FailureCase{"trusted_comment_line_missing_its_prefix",
                    [](std::string& signature, std::vector<std::uint8_t>&) {
                        signature = with_line(signature, 2, "timestamp:1718000000");
                    },
                    "does not begin with \"trusted comment: \""},
        FailureCase{"unknown_algorithm",
                    [](std::string& signature, std::vector<std::uint8_t>&) {
                        const std::string text = decoded(signature);
                        const std::size_t start = text.find('\n') + 1;
                        // The line is decoded, its first two bytes are replaced and it is encoded
                        // again. It still holds 74 bytes, so the length check passes and the
                        // algorithm mark is what fails.
                        std::string line = decoded(text.substr(start, text.find('\n', start) - start));
                        line.replace(0, 2, "Xy");
                        signature = with_line(signature, 1, base::base64_encode(line));
                    },
                    "the signature uses an unknown algorithm"}),
    test_support::case_name);

TEST_F(Minisign, a_key_that_is_not_a_minisign_public_key_is_refused_with_the_reason) {
    // Each key gets one step further than the one before: bad base64, too few lines, a wrong
    // comment prefix above a real key line, and last a key line of the right 42 bytes that begins
    // with "EE" instead of "Ed".
    const struct {
        std::string key;
        std::string error;
    } cases[] = {
        {"not base64!", "the public key is not standard base64"},
        {base::base64_encode("RWQAAAAA\n"), "the public key has 1 lines, expected 2"},
        {base::base64_encode("comment\n" + decoded(signed_bundle().release_key.pubkey).substr(decoded(signed_bundle().release_key.pubkey).find('\n') + 1)),
         "the public key does not begin with \"untrusted comment: \""},
        {base::base64_encode("untrusted comment: k\n" + base::base64_encode(std::string(42, 'E')) + "\n"),
         "the public key is not an Ed25519 key"},
    };
    for (const auto& [key, error] : cases) {
        // The bundle and signature are good, so the error can come only from the key.
        const auto verified = verify_minisign(bundle, prehashed, key);
        ASSERT_FALSE(verified.has_value()) << error;
        EXPECT_EQ(verified.error(), error);
    }
}

}  // namespace
}  // namespace updater_test
