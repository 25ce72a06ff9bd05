/*
 * Checks, without opening a connection, the pieces a speech stream is built from: sample
 * conversion, JSON messages, audio sources and address parsing. The conversion and address tests
 * walk tables of inputs with their expected bytes, targets or error texts. The source tests poll
 * `try_recv`, which gives a chunk or the reason there is none; the buffered one runs on a manual
 * clock, so its pacing is tested without waiting. Both address tests share `expect_address`, since
 * the configured address and a redirect yield the same kind of result and differ in their rules
 * and error wording.
 */
#include "voice/bridge/speech_stream.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace voice::bridge {
namespace {

TEST(Pcm16Conversion, ClampsScalesAndRoundsHalvesAwayFromZero) {
    struct Case {
        float sample;
        std::uint8_t low;
        std::uint8_t high;
    };
    // The scale is 32767 on both sides, so -1.0 becomes -32767 (0x8001) and -32768 does not
    // appear. Bytes are stored low first: 0.5 * 32767 = 16383.5, rounded to 16384 = 0x4000, gives
    // 00 40. NaN becomes silence.
    const Case cases[] = {
        {1.5f, 0xFF, 0x7F},     // clamped to 32767
        {-1.0f, 0x01, 0x80},    // -32767
        {0.5f, 0x00, 0x40},     // 16383.5 rounds to 16384
        {-0.5f, 0x00, 0xC0},    // -16384
        {std::numeric_limits<float>::quiet_NaN(), 0x00, 0x00},
        {-7.0f, 0x01, 0x80},
    };
    for (const Case& c : cases) {
        const std::vector<std::uint8_t> bytes = f32_to_pcm16_le(std::span<const float>(&c.sample, 1));
        ASSERT_EQ(bytes.size(), 2u);
        EXPECT_EQ(bytes[0], c.low) << c.sample;
        EXPECT_EQ(bytes[1], c.high) << c.sample;
    }
}

// The first call leaves six bytes in the buffer, the second must leave two. If the old tail
// stayed, stale samples would follow the new chunk.
TEST(Pcm16Conversion, AReusedBufferHoldsOnlyTheLastChunk) {
    std::vector<std::uint8_t> bytes;
    const std::vector<float> longer{0.5f, 0.5f, 0.5f};
    f32_to_pcm16_le(longer, bytes);
    const std::vector<float> shorter{-0.5f};
    f32_to_pcm16_le(shorter, bytes);
    EXPECT_EQ(bytes, (std::vector<std::uint8_t>{0x00, 0xC0}));
}

TEST(SpeechMessages, FieldsOfTheWrongTypeCountAsMissing) {
    // A wrongly typed optional field does not reject the message, and the unknown field `extra` is
    // ignored.
    const auto message = parse_speech_message(R"({"type":"error","message":7,"retryable":"yes","extra":1})");
    ASSERT_TRUE(message);
    EXPECT_EQ(message->type, "error");
    EXPECT_FALSE(message->message);
    EXPECT_FALSE(message->retryable);
    const auto full = parse_speech_message(R"({"type":"error","message":"busy","retryable":true})");
    ASSERT_TRUE(full);
    EXPECT_EQ(full->message, "busy");
    EXPECT_EQ(full->retryable, true);
}

TEST(SpeechMessages, TextsWithoutAStringTypeAreNoMessages) {
    // The last text starts with a valid object, but what trails it makes the whole text invalid.
    for (const char* text : {"not json", "[]", R"({"text":"x"})", R"({"type":3})", R"({"type":"a"} x)"}) {
        EXPECT_FALSE(parse_speech_message(text)) << text;
    }
}

TEST(SpeechMessages, TheHostsControlMessagesAreCompact) {
    EXPECT_EQ(control_message("start"), R"({"type":"start"})");
    EXPECT_EQ(control_message("finish"), R"({"type":"finish"})");
    EXPECT_EQ(control_message("cancel"), R"({"type":"cancel"})");
}

TEST(BufferedSource, HandsOutAtMost3200SamplesEvery100Milliseconds) {
    auto clock = std::make_shared<base::ManualClock>();
    std::vector<float> samples(7000);
    // Every sample holds its own index, so the first or last value of a chunk shows where in the
    // recording it was cut.
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(i);
    AudioSource source = AudioSource::buffered(samples, clock);

    // The first chunk is due at once, before the clock has moved. The 7000 samples come out as
    // 3200, 3200 and 600.
    auto first = source.try_recv();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->size(), 3200u);
    EXPECT_EQ(source.try_recv().error(), SourceGap::NothingYet);
    clock->advance(std::chrono::milliseconds(99));
    EXPECT_EQ(source.try_recv().error(), SourceGap::NothingYet);
    clock->advance(std::chrono::milliseconds(1));
    auto second = source.try_recv();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->front(), 3200.0f);
    clock->advance(std::chrono::milliseconds(100));
    auto last = source.try_recv();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->size(), 600u);
    EXPECT_EQ(last->back(), 6999.0f);
    // The end is reported right after the last chunk, with no further 100 ms to wait.
    EXPECT_EQ(source.try_recv().error(), SourceGap::Ended);
}

TEST(LiveSource, EndsOnceTheChannelIsClosedAndEmpty) {
    auto [sender, receiver] = base::channel::unbounded<AudioChunk>();
    AudioSource source = AudioSource::live(std::move(receiver));
    EXPECT_EQ(source.try_recv().error(), SourceGap::NothingYet);
    ASSERT_TRUE(sender.send(AudioChunk(480, 0.25f)));
    { auto drop = std::move(sender); }
    // The chunk was queued before its sender was destroyed, so it must still come out; the closed
    // channel counts as the end once it is drained.
    auto chunk = source.try_recv();
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->size(), 480u);
    EXPECT_EQ(source.try_recv().error(), SourceGap::Ended);
}

// An address read from text: refused with `error` when `authority` is null, else the
// address of `authority` and `target`.
void expect_address(const std::expected<StreamAddress, std::string>& address, const char* authority,
                    const char* target, const char* error) {
    if (authority == nullptr) {
        ASSERT_FALSE(address);
        EXPECT_EQ(address.error(), error);
        return;
    }
    // A failed ASSERT returns from this helper alone, so the caller's loop still goes on to its
    // next case.
    ASSERT_TRUE(address) << address.error();
    EXPECT_EQ(address->authority(), authority);
    EXPECT_EQ(address->target, target);
}

TEST(StreamAddresses, TheConfiguredAddressMustBeAPlainWebSocketOnALoopbackAddress) {
    struct Case {
        const char* url;
        const char* authority;  // nullptr: refused with `error`
        const char* target;
        const char* error;
    };
    // The host must be a numeric loopback address: the short form 127.1 is accepted and written
    // out in full, while the name localhost is refused. An absent path becomes "/", and a space in
    // the target is percent-encoded.
    const Case cases[] = {
        {"ws://127.0.0.1:19720/?clientRole=speech-stream", "127.0.0.1:19720", "/?clientRole=speech-stream", ""},
        {"ws://127.1:80", "127.0.0.1:80", "/", ""},
        {"ws://[::1]:9/a b", "[::1]:9", "/a%20b", ""},
        {"ws://localhost:19720/", nullptr, "", "the speech stream is not on a loopback address"},
        {"ws://10.0.0.1:19720/", nullptr, "", "the speech stream is not on a loopback address"},
        {"wss://127.0.0.1:19720/", nullptr, "", "the speech stream is encrypted"},
        {"http://127.0.0.1:19720/", nullptr, "", "the speech stream is not a ws:// address"},
        {"/?clientRole=speech-stream", nullptr, "", "not a ws:// address"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const std::expected<StreamAddress, std::string> address = parse_stream_address(c.url);
        expect_address(address, c.authority, c.target, c.error);
    }
}

TEST(StreamAddresses, ARedirectResolvesAgainstTheAddressThatAnsweredAndStaysOnThisMachine) {
    const StreamAddress current{"127.0.0.1", 4000, "/speech/stream?clientRole=speech-stream"};
    struct Case {
        const char* location;
        const char* authority;  // nullptr: refused with `error`
        const char* target;
        const char* error;
    };
    const Case cases[] = {
        {"ws://127.0.0.2:5000/next?x=1", "127.0.0.2:5000", "/next?x=1", ""},
        {"http://127.0.0.1:5000/next#fragment", "127.0.0.1:5000", "/next", ""},
        {"ws://[::1]:5000/", "[::1]:5000", "/", ""},
        {"//127.0.0.1:6000/other", "127.0.0.1:6000", "/other", ""},
        {"/elsewhere?q", "127.0.0.1:4000", "/elsewhere?q", ""},
        {"sibling", "127.0.0.1:4000", "/speech/sibling", ""},
        {"../up/./there", "127.0.0.1:4000", "/up/there", ""},
        {"?only=query", "127.0.0.1:4000", "/speech/stream?only=query", ""},
        {"#fragment", "127.0.0.1:4000", "/speech/stream?clientRole=speech-stream", ""},
        {"  /spaced\r\n  ", "127.0.0.1:4000", "/spaced", ""},
        {"/with space/\x7f\xc3\xa9", "127.0.0.1:4000", "/with%20space/%7F%C3%A9", ""},
        {"", nullptr, "", "redirect without a Location"},
        {"ws://10.0.0.1:4000/", nullptr, "", "the redirect is not on a loopback address"},
        {"ws://localhost:4000/", nullptr, "", "the redirect is not on a loopback address"},
        {"//example.com/", nullptr, "", "the redirect is not on a loopback address"},
        {"ws://[::ffff:127.0.0.1]:4000/", nullptr, "", "the redirect is not on a loopback address"},
        {"wss://127.0.0.1:4000/", nullptr, "", "the redirect is encrypted"},
        {"https://127.0.0.1:4000/", nullptr, "", "the redirect is encrypted"},
        {"file:///etc/passwd", nullptr, "", "the redirect is not a ws:// address"},
        {"ws://127.0.0.1:99999/", nullptr, "", "redirect to an invalid address"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.location);
        const std::expected<StreamAddress, std::string> address = redirect_address(current, c.location);
        expect_address(address, c.authority, c.target, c.error);
    }
}

}  // namespace
}  // namespace voice::bridge
