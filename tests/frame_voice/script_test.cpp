// The script text the plugin injects, and the cross-check that a proof the script signs
// under node's Web Crypto passes the host's verifier.

#include <gtest/gtest.h>

#include <string>

#include "frame_voice/frame_voice.hpp"
#include "frame_voice/proof_support.hpp"
#include "frame_voice/verifier.hpp"
#include "support/command_output.hpp"
#include "support/temp_dir.hpp"

namespace frame_voice {
namespace {

using namespace std::chrono_literals;

TEST(FrameVoiceScript, wraps_the_source_and_ends_by_calling_the_installer_with_the_key_bytes) {
    SigningKey key{};
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 8);
    key[31] = 255;
    const std::string script = frame_voice_script(key);
    EXPECT_EQ(script, "(() => {\n" + std::string(script_source()) +
                          "\ninstallFrameVoice([0,8,16,24,32,40,48,56,64,72,80,88,96,104,112,120,128,136,144,152,160,"
                          "168,176,184,192,200,208,216,224,232,240,255]);\n})();");
    EXPECT_NE(script_source().find("function installFrameVoice(keyBytes)"), std::string_view::npos);
}

TEST(FrameVoicePlugin, injects_its_script_into_every_frame_with_a_fresh_key_per_launch) {
    const shell::Plugin first = init();
    const shell::Plugin second = init();
    EXPECT_EQ(first.name, "frame-voice");
    EXPECT_TRUE(first.setup);
    EXPECT_TRUE(first.frame_script.starts_with("(() => {\n"));
    EXPECT_TRUE(first.frame_script.ends_with("]);\n})();"));
    // Same text apart from the key.
    const std::size_t call = first.frame_script.rfind("installFrameVoice([");
    EXPECT_EQ(first.frame_script.substr(0, call), second.frame_script.substr(0, call));
    EXPECT_NE(first.frame_script, second.frame_script);
}

class ScriptProof : public proof_test::VerifierFixture {
protected:
    // The messages the script posted to its parent after a Command+K in a stand-in frame
    // whose clock reads now_ms.
    base::Json posted_by_script() {
        test_support::TempDir dir;
        test_support::write_file(dir / "frame_voice.js", frame_voice_script(proof_test::test_key()));
        const auto [output, status] = test_support::run_command(
            "node " FRAME_VOICE_PROOF_HARNESS " " + (dir / "frame_voice.js").string() + " " +
            std::string(proof_test::challenge) + " " + std::to_string(proof_test::now_ms));
        EXPECT_EQ(status, 0) << output;
        auto parsed = base::parse_json_strict(output);
        EXPECT_TRUE(parsed) << output;
        return parsed ? *parsed : base::Json::array();
    }
};

TEST_F(ScriptProof, a_proof_signed_by_the_script_is_accepted_once_and_refused_when_replayed) {
    const base::Json messages = posted_by_script();
    ASSERT_EQ(messages.size(), 2u) << messages.dump();
    EXPECT_EQ(messages[0], base::Json::parse(R"({"keloFrameVoice": 1, "type": "ready"})"));
    const base::Json& sent = messages[1];
    ASSERT_EQ(sent["type"], "key");

    // The host's clock is 200 ms past the key press when the interface passes the proof on.
    clock->advance(200ms);
    const auto accepted = verify_frame_voice_key(verifier, sent["payload"], sent["signature"],
                                                 std::string(proof_test::challenge));
    ASSERT_TRUE(accepted.has_value()) << accepted.error();
    EXPECT_EQ((*accepted)["key"], "k");
    EXPECT_EQ((*accepted)["metaKey"], true);
    EXPECT_EQ((*accepted)["time"], proof_test::now_ms);

    const auto replayed = verify_frame_voice_key(verifier, sent["payload"], sent["signature"],
                                                 std::string(proof_test::challenge));
    ASSERT_FALSE(replayed.has_value());
    EXPECT_EQ(replayed.error(), invalid_key_text);
}

}  // namespace
}  // namespace frame_voice
