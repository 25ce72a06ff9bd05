// verify_frame_voice_key as a page calls it: through the program's command table, with the
// verifier that the plugin's set-up registered.

#include <gtest/gtest.h>

#include <algorithm>

#include "frame_voice/frame_voice.hpp"
#include "frame_voice/proof_support.hpp"
#include "lib/commands.hpp"
#include "lib/run.hpp"
#include "shell/harness.hpp"
#include "support/home.hpp"
#include "support/temp_dir.hpp"

namespace frame_voice {
namespace {

using base::Json;
using proof_test::challenge;
using proof_test::proof_text;
using proof_test::sign;

class VerifyCommand : public ::testing::Test {
protected:
    std::shared_ptr<base::ManualClock> clock = std::make_shared<base::ManualClock>(
        std::chrono::system_clock::time_point(std::chrono::milliseconds(proof_test::now_ms)));

    shell::Builder builder() {
        shell::Builder b;
        b.plugin(init_with_key(proof_test::test_key(), clock));
        b.invoke_handler(lib::invoke_handler);
        return b;
    }

    shell::headless::Harness harness{builder()};

    shell::Reply verify(const std::string& payload, const std::string& signature) {
        return harness.invoke("main", "verify_frame_voice_key",
                              Json{{"payload", payload}, {"signature", signature}, {"challenge", challenge}});
    }
};

TEST_F(VerifyCommand, replies_with_the_proof_record_in_field_order) {
    const std::string payload = R"({"inputFocused":true,"altKey":false,"shiftKey":false,"ctrlKey":true,)"
                                R"("metaKey":false,"key":"k","time":)" +
                                std::to_string(proof_test::now_ms) + R"(,"nonce":"d:1","challenge":")" +
                                std::string(challenge) + "\"}";
    const auto reply = verify(payload, sign(payload));
    ASSERT_TRUE(reply.has_value()) << reply.error();
    EXPECT_EQ(base::to_json_compact(*reply), R"({"challenge":")" + std::string(challenge) +
                                                 R"(","nonce":"d:1","time":)" + std::to_string(proof_test::now_ms) +
                                                 R"(,"key":"k","metaKey":false,"ctrlKey":true,"shiftKey":false,)"
                                                 R"("altKey":false,"inputFocused":true})");
}

TEST_F(VerifyCommand, rejects_a_forged_proof_and_a_replay_with_the_one_refusal_text) {
    const std::string payload = proof_text({});
    const auto forged = verify(payload, std::string(64, '0'));
    ASSERT_FALSE(forged.has_value());
    EXPECT_EQ(forged.error(), "Invalid or expired frame voice key");

    ASSERT_TRUE(verify(payload, sign(payload)).has_value());
    const auto replayed = verify(payload, sign(payload));
    ASSERT_FALSE(replayed.has_value());
    EXPECT_EQ(replayed.error(), "Invalid or expired frame voice key");
}

TEST(FrameVoiceWiring, the_start_up_registers_the_real_plugin_in_its_place) {
    test_support::TempDir home;
    test_support::ScopedHome scoped_home{home.path()};
    shell::Builder builder;
    lib::wire(builder, lib::Reporting::Off);
    const auto& plugins = builder.plugins();
    const auto plugin = std::find_if(plugins.begin(), plugins.end(), [](const shell::Plugin& p) {
        return p.name == "frame-voice";
    });
    ASSERT_NE(plugin, plugins.end());
    EXPECT_NE(plugin->frame_script.find("installFrameVoice(["), std::string::npos);
    EXPECT_TRUE(plugin->setup);
    EXPECT_TRUE(lib::commands().contains("verify_frame_voice_key"));
    EXPECT_EQ(lib::commands().runs("verify_frame_voice_key"), command_table::Runs::Within);
}

}  // namespace
}  // namespace frame_voice
