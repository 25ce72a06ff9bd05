/*
 * Checks the small pieces that carry requests to the voice coordinator: the reading of a mode from
 * its setting text, the names of the modes in diagnostics, and the command channel. The channel
 * tests play both ends on one thread, sending through copies of the sender and taking the messages
 * out with try_receive. No coordinator runs here, so the tests fix only what it may rely on,
 * namely the order of messages and a send that fails once the receiver is gone.
 */
#include "voice/coordinator/command.hpp"

#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "support/case_name.hpp"

namespace {

using voice::coordinator::VoiceMode;

struct ModeCase {
    std::string name;
    std::string text;
    VoiceMode mode;
};

// GoogleTest finds this by argument-dependent lookup and prints the name instead of the raw bytes
// of the struct.
void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }

class ModeText : public testing::TestWithParam<ModeCase> {};

TEST_P(ModeText, selects_push_to_talk_only_for_the_exact_text) {
    EXPECT_EQ(voice::coordinator::voice_mode_from_text(GetParam().text), GetParam().mode);
}

// Toggle is the fallback for everything but the exact text: no trimming, no case folding and no
// alternative spellings.
INSTANTIATE_TEST_SUITE_P(
    Texts, ModeText,
    testing::Values(ModeCase{"exact", "push-to-talk", VoiceMode::PushToTalk},
                    ModeCase{"toggle", "toggle", VoiceMode::Toggle},
                    ModeCase{"empty", "", VoiceMode::Toggle},
                    ModeCase{"capitals", "Push-To-Talk", VoiceMode::Toggle},
                    ModeCase{"leading_space", " push-to-talk", VoiceMode::Toggle},
                    ModeCase{"trailing_newline", "push-to-talk\n", VoiceMode::Toggle},
                    ModeCase{"underscores", "push_to_talk", VoiceMode::Toggle},
                    ModeCase{"camel_case", "PushToTalk", VoiceMode::Toggle}),
    test_support::case_name);

TEST(VoiceMode, diagnostics_name_the_modes_toggle_and_push_to_talk) {
    EXPECT_EQ(voice::coordinator::diagnostic_text(VoiceMode::Toggle), "Toggle");
    EXPECT_EQ(voice::coordinator::diagnostic_text(VoiceMode::PushToTalk), "PushToTalk");
}

TEST(CommandChannel, messages_reach_the_coordinator_in_the_order_they_were_sent) {
    auto [sender, receiver] = base::channel::unbounded<voice::coordinator::Command>();
    // A copied sender feeds the same queue, so messages alternating between the two must still
    // come out in one common order.
    const voice::coordinator::CommandSender listener = sender;
    ASSERT_TRUE(listener.send(voice::coordinator::command::Hotkey{true}));
    ASSERT_TRUE(sender.send(voice::coordinator::command::Transcribed{std::unexpected("ws closed"), 4}));
    ASSERT_TRUE(listener.send(voice::coordinator::command::Cancel{}));

    const auto hotkey = receiver.try_receive();
    ASSERT_TRUE(hotkey && std::holds_alternative<voice::coordinator::command::Hotkey>(*hotkey));
    EXPECT_TRUE(std::get<voice::coordinator::command::Hotkey>(*hotkey).pressed);
    const auto transcribed = receiver.try_receive();
    ASSERT_TRUE(transcribed && std::holds_alternative<voice::coordinator::command::Transcribed>(*transcribed));
    const auto& result = std::get<voice::coordinator::command::Transcribed>(*transcribed);
    EXPECT_EQ(result.result.error(), "ws closed");
    EXPECT_EQ(result.session, 4u);
    const auto cancel = receiver.try_receive();
    EXPECT_TRUE(cancel && std::holds_alternative<voice::coordinator::command::Cancel>(*cancel));
}

// Moving the receiver into an inner scope destroys it there. The sender stays valid, but its send
// now reports false instead of queueing a message nobody will take.
TEST(CommandChannel, a_send_after_the_coordinator_has_ended_fails_without_blocking) {
    auto [sender, receiver] = base::channel::unbounded<voice::coordinator::Command>();
    { auto ended = std::move(receiver); }
    EXPECT_FALSE(sender.send(voice::coordinator::command::SetMode{VoiceMode::PushToTalk}));
}

}  // namespace
