#include "voice/bridge/sidecar_bridge.hpp"

#include <gtest/gtest.h>

#include <future>

#include "voice/scripted_peer.hpp"

namespace voice::bridge {
namespace {

using namespace std::chrono_literals;
using testing::Frame;
using testing::PeerSession;
using testing::ScriptedPeer;

// A live source fed with the given chunk sizes, already closed.
AudioSource closed_live_source(std::initializer_list<std::size_t> sizes) {
    auto [sender, receiver] = base::channel::unbounded<AudioChunk>();
    float value = 0.0f;
    for (std::size_t size : sizes) {
        AudioChunk chunk(size);
        for (float& sample : chunk) sample = (value += 0.001f);
        EXPECT_TRUE(sender.send(std::move(chunk)));
    }
    return AudioSource::live(std::move(receiver));
}

const std::string start = R"({"type":"start"})";
const std::string finish = R"({"type":"finish"})";
const std::string cancel_text = R"({"type":"cancel"})";
const std::string ready = R"({"type":"ready"})";

class SidecarBridgeTest : public ::testing::Test {
protected:
    std::expected<std::string, StreamFailure> attempt(const std::string& url, AudioSource& source) {
        SidecarBridge bridge(url, clock);
        return bridge.transcribe_attempt(source, cancel, [this](const std::string& text) {
            partials.push_back(text);
            if (cancel_on_partial) cancel->store(true);
        });
    }

    std::shared_ptr<base::ManualClock> clock = std::make_shared<base::ManualClock>();
    std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
    std::vector<std::string> partials;
    bool cancel_on_partial = false;
};

TEST_F(SidecarBridgeTest, StreamsPcmFramesAndReturnsTheFinalTextAfterPartials) {
    ScriptedPeer peer([](PeerSession& session) {
        session.read();
        session.send_text(ready);
        session.read_until_text(finish);
        session.send_text(R"({"type":"partial","text":"he"})");
        session.send_text(R"({"type":"partial"})");
        session.send_text(R"({"type":"partial","text":"hello"})");
        session.send_text(R"({"type":"final","text":"hello world"})");
    });
    AudioSource source = closed_live_source({480, 480, 100});
    auto result = attempt(peer.url(), source);

    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(*result, "hello world");
    EXPECT_EQ(partials, (std::vector<std::string>{"he", "hello"}));
    EXPECT_EQ(peer.target(), "/?clientRole=speech-stream");
    const std::vector<Frame>& frames = peer.received();
    ASSERT_EQ(frames.size(), 5u);
    EXPECT_TRUE(frames[0].text);
    EXPECT_EQ(frames[0].data, start);
    EXPECT_EQ(frames[1].data.size(), 960u);
    EXPECT_EQ(frames[2].data.size(), 960u);
    EXPECT_EQ(frames[3].data.size(), 200u);
    EXPECT_FALSE(frames[1].text);
    AudioSource again = closed_live_source({480});
    const std::vector<std::uint8_t> expected = f32_to_pcm16_le(*again.try_recv());
    EXPECT_EQ(frames[1].data, std::string(expected.begin(), expected.end()));
    EXPECT_EQ(frames[4].data, finish);
}

TEST_F(SidecarBridgeTest, IgnoresWhatTheSetUpDoesNotKnowAndWaitsForALateReady) {
    ScriptedPeer peer([this](PeerSession& session) {
        session.read();
        for (const char* ignored : {R"({"type":"final","text":"too early"})", R"({"type":"cancelled"})",
                                    R"({"type":"partial","text":"x"})", "not json", R"({"type":"unknown"})"}) {
            session.send_text(ignored);
        }
        session.send_binary("\x01\x02");
        clock->advance(19s);
        session.send_text(ready);
        session.send_text(ready);  // ignored while streaming
        session.read_until_text(finish);
        session.send_text(R"({"type":"final"})");
    });
    AudioSource source = closed_live_source({480});
    auto result = attempt(peer.url(), source);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(*result, "");
    EXPECT_TRUE(partials.empty());
}

TEST_F(SidecarBridgeTest, ReportsTheSidecarsFailuresWithTheirRetryability) {
    struct Case {
        const char* name;
        bool after_ready;
        const char* message;
        const char* expected;
        bool retryable;
    };
    const Case cases[] = {
        {"set-up error without fields", false, R"({"type":"error"})", "speech stream setup failed", false},
        {"retryable set-up error", false, R"({"type":"error","message":"busy","retryable":true})", "busy", true},
        {"streaming error without fields", true, R"({"type":"error"})", "speech stream failed", false},
        {"streaming error, not retryable", true, R"({"type":"error","message":"bad","retryable":false})", "bad",
         false},
        {"sidecar cancelled", true, R"({"type":"cancelled"})", "cancelled", false},
        {"close while streaming", true, nullptr, "ws closed unexpectedly", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer([&c](PeerSession& session) {
            session.read();
            if (c.after_ready) session.send_text(ready);
            if (c.message != nullptr) {
                session.send_text(c.message);
            } else {
                session.close();
            }
        });
        auto [sender, receiver] = base::channel::unbounded<AudioChunk>();
        AudioSource source = AudioSource::live(std::move(receiver));
        auto result = attempt(peer.url(), source);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message, c.expected);
        EXPECT_EQ(result.error().retryable, c.retryable);
    }
}

TEST_F(SidecarBridgeTest, AClosedConnectionDuringSetUpFailsAtTheNextRead) {
    ScriptedPeer peer([](PeerSession& session) {
        session.read();
        session.close();
    });
    AudioSource source = closed_live_source({});
    auto result = attempt(peer.url(), source);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().message.starts_with("ws read during setup: ")) << result.error().message;
    EXPECT_TRUE(result.error().retryable);
}

TEST_F(SidecarBridgeTest, NoSidecarListeningIsARetryableConnectFailure) {
    const std::uint16_t port = testing::unused_loopback_port();
    AudioSource source = closed_live_source({});
    auto result = attempt(SidecarBridge::speech_stream_url(port), source);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().message.starts_with("ws connect: ")) << result.error().message;
    EXPECT_TRUE(result.error().retryable);
}

TEST_F(SidecarBridgeTest, APeerThatNeverAnswersTimesOutTheSetUpAfter20Seconds) {
    std::promise<void> started;
    ScriptedPeer peer([&started](PeerSession& session) {
        session.read();
        started.set_value();
    });
    AudioSource source = closed_live_source({});
    auto running = std::async(std::launch::async, [&] { return attempt(peer.url(), source); });
    started.get_future().wait();
    clock->advance(19999ms);
    EXPECT_EQ(running.wait_for(200ms), std::future_status::timeout);
    clock->advance(1ms);
    auto result = running.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "speech stream setup timeout (20s)");
    EXPECT_TRUE(result.error().retryable);
}

TEST_F(SidecarBridgeTest, APeerThatNeverSendsTheFinalTextTimesOut60SecondsAfterFinish) {
    std::promise<void> finished;
    ScriptedPeer peer([&finished](PeerSession& session) {
        session.read();
        session.send_text(ready);
        session.read_until_text(finish);
        finished.set_value();
    });
    AudioSource source = closed_live_source({480});
    auto running = std::async(std::launch::async, [&] { return attempt(peer.url(), source); });
    finished.get_future().wait();
    clock->advance(60s);
    auto result = running.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "speech stream final result timeout (60s)");
    EXPECT_TRUE(result.error().retryable);
}

TEST_F(SidecarBridgeTest, ACancelBeforeConnectingOpensNoConnection) {
    testing::IdleListener listener;
    cancel->store(true);
    AudioSource source = closed_live_source({});
    auto result = attempt(SidecarBridge::speech_stream_url(listener.port()), source);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "cancelled");
    EXPECT_FALSE(result.error().retryable);
    EXPECT_FALSE(listener.has_pending_connection());
}

TEST_F(SidecarBridgeTest, ACancelWhileWaitingForAMessageSendsCancelBeforeClosing) {
    enum class When { SetUp, Streaming };
    for (When when : {When::SetUp, When::Streaming}) {
        SCOPED_TRACE(when == When::SetUp ? "set-up" : "streaming");
        cancel->store(false);
        cancel_on_partial = when == When::Streaming;
        ScriptedPeer peer([&](PeerSession& session) {
            session.read();
            if (when == When::SetUp) {
                cancel->store(true);
            } else {
                session.send_text(ready);
                session.send_text(R"({"type":"partial","text":"stop here"})");
            }
        });
        auto [sender, receiver] = base::channel::unbounded<AudioChunk>();
        AudioSource source = AudioSource::live(std::move(receiver));
        auto result = attempt(peer.url(), source);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message, "cancelled");
        EXPECT_FALSE(result.error().retryable);
        const std::vector<Frame>& frames = peer.received();
        ASSERT_FALSE(frames.empty());
        EXPECT_EQ(frames.back().data, cancel_text);
    }
}

}  // namespace
}  // namespace voice::bridge
