#include "voice/bridge/sidecar_bridge.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <future>
#include <mutex>
#include <thread>

namespace voice::bridge {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;

struct Frame {
    bool text = false;
    std::string data;
};

// The sidecar's side of one session, driven by a test's script on the peer's thread.
class PeerSession {
public:
    explicit PeerSession(websocket::stream<tcp::socket>& ws) : m_ws(ws) {}

    // The next message, recorded; nothing once the connection has ended.
    std::optional<Frame> read() {
        beast::flat_buffer buffer;
        beast::error_code error;
        m_ws.read(buffer, error);
        if (error) return std::nullopt;
        Frame frame{m_ws.got_text(), beast::buffers_to_string(buffer.data())};
        std::lock_guard lock(m_mutex);
        m_received.push_back(frame);
        return frame;
    }
    // Reads until a text message of the given control type arrives.
    bool read_until_text(std::string_view text) {
        while (auto frame = read()) {
            if (frame->text && frame->data == text) return true;
        }
        return false;
    }
    void send_text(const std::string& text) {
        m_ws.text(true);
        beast::error_code ignored;
        m_ws.write(net::buffer(text), ignored);
    }
    void send_binary(const std::string& bytes) {
        m_ws.binary(true);
        beast::error_code ignored;
        m_ws.write(net::buffer(bytes), ignored);
    }
    void close() {
        beast::error_code ignored;
        m_ws.close(websocket::close_code::normal, ignored);
    }
    std::vector<Frame> received() const {
        std::lock_guard lock(m_mutex);
        return m_received;
    }

private:
    websocket::stream<tcp::socket>& m_ws;
    mutable std::mutex m_mutex;
    std::vector<Frame> m_received;
};

// A WebSocket server on a loopback port that accepts one session, runs the script and
// then reads until the client has gone, recording every message.
class ScriptedPeer {
public:
    using Script = std::function<void(PeerSession&)>;

    explicit ScriptedPeer(Script script) : m_acceptor(m_ioc, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0)) {
        m_thread = std::thread([this, script = std::move(script)] {
            beast::error_code error;
            tcp::socket socket(m_ioc);
            m_acceptor.accept(socket, error);
            if (error) return;
            websocket::stream<tcp::socket> ws(std::move(socket));
            websocket::request_type request;
            beast::flat_buffer buffer;
            beast::http::read(ws.next_layer(), buffer, request, error);
            if (error) return;
            m_target = std::string(request.target());
            ws.accept(request, error);
            if (error) return;
            PeerSession session(ws);
            script(session);
            while (session.read()) {
            }
            m_received = session.received();
        });
    }
    ~ScriptedPeer() {
        if (m_thread.joinable()) m_thread.join();
    }

    std::uint16_t port() const { return m_acceptor.local_endpoint().port(); }
    std::string url() const { return SidecarBridge::speech_stream_url(port()); }

    // Waits for the session to end; then what the peer received.
    const std::vector<Frame>& received() {
        if (m_thread.joinable()) m_thread.join();
        return m_received;
    }
    const std::string& target() {
        received();
        return m_target;
    }

private:
    net::io_context m_ioc;
    tcp::acceptor m_acceptor;
    std::thread m_thread;
    std::vector<Frame> m_received;
    std::string m_target;
};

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
    std::uint16_t port = 0;
    {
        net::io_context ioc;
        tcp::acceptor acceptor(ioc, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
        port = acceptor.local_endpoint().port();
    }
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
    net::io_context ioc;
    tcp::acceptor acceptor(ioc, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
    cancel->store(true);
    AudioSource source = closed_live_source({});
    auto result = attempt(SidecarBridge::speech_stream_url(acceptor.local_endpoint().port()), source);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "cancelled");
    EXPECT_FALSE(result.error().retryable);
    acceptor.non_blocking(true);
    tcp::socket socket(ioc);
    beast::error_code error;
    acceptor.accept(socket, error);
    EXPECT_EQ(error, net::error::would_block);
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
