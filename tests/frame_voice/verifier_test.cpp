// The checks a frame-voice proof passes before the host believes a key press in a frame.

#include <gtest/gtest.h>
#include <sodium.h>

#include <cctype>
#include <string>

#include "frame_voice/proof_support.hpp"
#include "frame_voice/verifier.hpp"
#include "support/case_name.hpp"

namespace frame_voice {
namespace {

using namespace std::chrono_literals;
using proof_test::challenge;
using proof_test::now_ms;
using proof_test::proof_text;
using proof_test::sign;

std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// A proof whose text is padded with spaces after the object to exactly `size` bytes.
std::string padded_to(std::size_t size) {
    std::string text = proof_text({});
    return text + std::string(size - text.size(), ' ');
}

struct VerifyCase {
    std::string name;
    std::string payload;
    // The signature sent; empty means the correct lowercase one for the payload.
    std::string signature;
    std::string challenge_argument = std::string(challenge);
    bool accepted;
};

void PrintTo(const VerifyCase& c, std::ostream* out) { *out << c.name; }

std::vector<VerifyCase> verify_cases() {
    const std::string good = proof_text({});
    const std::string other_challenge = "00000000-0000-4000-8000-000000000000";
    return {
        {"a_fresh_proof_of_the_current_challenge", good, "", std::string(challenge), true},
        {"a_payload_of_exactly_1024_bytes", padded_to(1024), "", std::string(challenge), true},
        {"a_payload_of_1025_bytes", padded_to(1025), "", std::string(challenge), false},
        {"a_signature_in_upper_case_hex", good, upper(sign(good)), std::string(challenge), true},
        {"a_signature_of_63_characters", good, sign(good).substr(0, 63), std::string(challenge), false},
        {"a_signature_of_65_characters", good, sign(good) + "0", std::string(challenge), false},
        {"a_signature_with_a_letter_that_is_not_hex", good, "g" + sign(good).substr(1), std::string(challenge), false},
        {"a_signature_of_another_payload", good, sign(proof_text({{"key", "j"}})), std::string(challenge), false},
        {"a_signature_under_another_key", good, proof_test::sign_with_other_key(good), std::string(challenge), false},
        {"a_payload_with_alt_key_true", proof_text({{"altKey", "true"}}), "", std::string(challenge), false},
        {"a_payload_with_a_tenth_field", proof_text({{"extra", "1"}}), "", std::string(challenge), false},
        {"a_payload_with_a_missing_field", proof_text({{"inputFocused", ""}}), "", std::string(challenge), false},
        {"a_payload_that_names_a_field_twice", good.substr(0, good.size() - 1) + R"(,"key":"k"})", "",
         std::string(challenge), false},
        {"a_payload_with_time_as_text", proof_text({{"time", "\"" + std::to_string(now_ms) + "\""}}), "",
         std::string(challenge), false},
        {"a_payload_with_a_fractional_time", proof_text({{"time", std::to_string(now_ms) + ".0"}}), "",
         std::string(challenge), false},
        {"a_payload_with_a_negative_time", proof_text({{"time", "-1"}}), "", std::string(challenge), false},
        {"a_payload_with_a_time_beyond_64_bits", proof_text({{"time", "18446744073709551616"}}), "",
         std::string(challenge), false},
        {"a_payload_with_a_flag_as_text", proof_text({{"metaKey", "\"true\""}}), "", std::string(challenge), false},
        {"a_payload_surrounded_by_white_space", " \n\t" + good + "\r\n ", "", std::string(challenge), true},
        {"a_payload_with_text_after_the_object", good + "x", "", std::string(challenge), false},
        {"a_payload_that_is_an_array", "[" + good + "]", "", std::string(challenge), false},
        {"a_payload_that_is_not_json", "{\"challenge\":", "", std::string(challenge), false},
        {"a_proof_for_an_older_challenge_once_the_new_one_is_passed", good, "", other_challenge, false},
        {"a_challenge_of_35_bytes_on_both_sides", proof_text({{"challenge", "\"" + std::string(challenge).substr(1) + "\""}}), "",
         std::string(challenge).substr(1), false},
        {"a_challenge_of_37_bytes_on_both_sides", proof_text({{"challenge", "\"" + std::string(challenge) + "x\""}}),
         "", std::string(challenge) + "x", false},
        {"a_nonce_of_80_bytes", proof_text({{"nonce", "\"" + std::string(80, 'n') + "\""}}), "",
         std::string(challenge), true},
        {"a_nonce_of_81_bytes", proof_text({{"nonce", "\"" + std::string(81, 'n') + "\""}}), "",
         std::string(challenge), false},
        {"an_empty_nonce", proof_text({{"nonce", "\"\""}}), "", std::string(challenge), true},
        {"an_empty_key", proof_text({{"key", "\"\""}}), "", std::string(challenge), false},
        {"a_key_of_64_bytes_in_16_characters", proof_text({{"key", "\"" + repeat("\xF0\x9F\x98\x80", 16) + "\""}}),
         "", std::string(challenge), true},
        {"a_key_of_68_bytes_in_17_characters", proof_text({{"key", "\"" + repeat("\xF0\x9F\x98\x80", 17) + "\""}}),
         "", std::string(challenge), false},
        {"a_proof_dated_now", proof_text({}), "", std::string(challenge), true},
        {"a_proof_1500_ms_old", proof_text({{"time", std::to_string(now_ms - 1500)}}), "", std::string(challenge),
         true},
        {"a_proof_1501_ms_old", proof_text({{"time", std::to_string(now_ms - 1501)}}), "", std::string(challenge),
         false},
        {"a_proof_dated_1_ms_in_the_future", proof_text({{"time", std::to_string(now_ms + 1)}}), "",
         std::string(challenge), false},
    };
}

class VerifyProof : public proof_test::VerifierFixture, public ::testing::WithParamInterface<VerifyCase> {};

TEST_P(VerifyProof, is_accepted_only_when_every_check_passes) {
    const VerifyCase& c = GetParam();
    const std::string signature = c.signature.empty() ? sign(c.payload) : c.signature;
    const auto result = verifier->verify(c.payload, signature, c.challenge_argument);
    if (c.accepted) {
        ASSERT_TRUE(result.has_value()) << result.error();
        EXPECT_EQ(*result, *FrameVoiceKey::parse(c.payload));
        EXPECT_EQ(verifier->seen_nonce_count(), 1u);
    } else {
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), invalid_key_text);
        EXPECT_EQ(verifier->seen_nonce_count(), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, VerifyProof, ::testing::ValuesIn(verify_cases()), test_support::case_name);

class Verifier : public proof_test::VerifierFixture {};

TEST_F(Verifier, reads_every_field_of_an_accepted_proof) {
    const std::string payload = proof_text({{"key", "\"K\""}, {"metaKey", "true"}, {"shiftKey", "true"},
                                            {"inputFocused", "true"}, {"nonce", "\"doc:7\""}});
    const auto result = verifier->verify(payload, sign(payload), challenge);
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(*result, (FrameVoiceKey{std::string(challenge), "doc:7", now_ms, "K", true, false, true, false, true}));
}

struct ReplayCase {
    std::string name;
    // Where the host's clock stands, relative to the proof's time, at each verification of
    // another proof between the first sending and the second; each prunes the seen nonces.
    std::vector<std::chrono::milliseconds> clock_between;
    // Where it stands at the second sending.
    std::chrono::milliseconds clock_at_replay;
};

void PrintTo(const ReplayCase& c, std::ostream* out) { *out << c.name; }

class Replay : public proof_test::VerifierFixture, public ::testing::WithParamInterface<ReplayCase> {
protected:
    void set_clock(std::chrono::milliseconds from_proof) {
        clock->set(std::chrono::system_clock::time_point(std::chrono::milliseconds(now_ms) + from_proof));
    }
};

TEST_P(Replay, of_a_proof_within_its_window_is_refused) {
    const std::string payload = proof_text({});
    EXPECT_TRUE(verifier->verify(payload, sign(payload), challenge).has_value());
    int other = 0;
    for (const auto at : GetParam().clock_between) {
        set_clock(at);
        const std::string another = proof_text({{"nonce", "\"other:" + std::to_string(++other) + "\""},
                                                {"time", std::to_string(now_ms + at.count())}});
        EXPECT_TRUE(verifier->verify(another, sign(another), challenge).has_value()) << at.count();
    }
    set_clock(GetParam().clock_at_replay);
    const auto again = verifier->verify(payload, sign(payload), challenge);
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error(), invalid_key_text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Replay,
    ::testing::Values(ReplayCase{"ten_ms_later", {}, 10ms},
                      // Entries dated after the host's now survive a pruning while the clock
                      // stands behind them.
                      ReplayCase{"after_the_clock_went_back_below_the_proofs_time_and_forward_again", {-2000ms, 100ms},
                                 100ms}),
    test_support::case_name);

TEST_F(Verifier, a_refused_proof_leaves_its_nonce_free) {
    const std::string payload = proof_text({});
    EXPECT_FALSE(verifier->verify(payload, sign(payload), "11111111-1111-4111-8111-111111111111").has_value());
    EXPECT_TRUE(verifier->verify(payload, sign(payload), challenge).has_value());
}

TEST_F(Verifier, a_full_nonce_map_refuses_every_proof_until_its_entries_age_out) {
    for (std::size_t i = 0; i < max_seen_nonces; ++i) {
        const std::string payload = proof_text({{"nonce", "\"fill:" + std::to_string(i) + "\""}});
        ASSERT_TRUE(verifier->verify(payload, sign(payload), challenge).has_value()) << i;
    }
    const std::string fresh = proof_text({{"nonce", "\"fresh:1\""}});
    EXPECT_FALSE(verifier->verify(fresh, sign(fresh), challenge).has_value());

    // At 1,500 ms the entries are still in the window; one millisecond later they are out.
    clock->advance(1500ms);
    const std::string at_edge = proof_text({{"nonce", "\"fresh:2\""}, {"time", std::to_string(now_ms + 1500)}});
    EXPECT_FALSE(verifier->verify(at_edge, sign(at_edge), challenge).has_value());
    clock->advance(1ms);
    const std::string later = proof_text({{"nonce", "\"fresh:3\""}, {"time", std::to_string(now_ms + 1501)}});
    EXPECT_TRUE(verifier->verify(later, sign(later), challenge).has_value());
    EXPECT_EQ(verifier->seen_nonce_count(), 1u);
}

TEST_F(Verifier, a_clock_before_the_epoch_answers_with_the_clock_error) {
    clock->set(std::chrono::system_clock::time_point{} - 1s);
    const std::string payload = proof_text({});
    const auto result = verifier->verify(payload, sign(payload), challenge);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "system clock is set before the Unix epoch");
}

TEST_F(Verifier, a_proof_signed_with_the_key_of_an_earlier_launch_is_refused) {
    const auto earlier = draw_signing_key();
    const auto current = draw_signing_key();
    ASSERT_TRUE(earlier && current);
    EXPECT_NE(*earlier, *current);
    FrameVoiceVerifier restarted(*current, clock);
    const std::string payload = proof_text({});
    EXPECT_FALSE(restarted.verify(payload, proof_test::sign_with(*earlier, payload), challenge).has_value());
    EXPECT_TRUE(restarted.verify(payload, proof_test::sign_with(*current, payload), challenge).has_value());
}

}  // namespace
}  // namespace frame_voice
