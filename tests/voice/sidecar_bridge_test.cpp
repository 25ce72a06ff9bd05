/*
 * Runs the speech-stream client against real loopback sockets and checks the text, the partials or
 * the failure that one attempt ends with. Each test scripts a peer that plays the sidecar, feeds
 * an audio source, starts the attempt on its own thread and collects its result. The attempt's
 * deadlines follow a manual clock, so they pass only when a test or a peer's script advances it,
 * while the 30 s bounds are real time and only keep a broken run from hanging. Peer threads and
 * tests share promises, flags and the clock, so a test waits for a peer's signal before it moves
 * time.
 */
#include "voice/bridge/sidecar_bridge.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <future>

#include "voice/raw_peer.hpp"
#include "voice/scripted_peer.hpp"

namespace voice::bridge {
namespace {

using namespace std::chrono_literals;
using testing::Frame;
using testing::PeerSession;
using testing::RawPeer;
using testing::RawSession;
using testing::ScriptedPeer;

// A live source fed with the given chunk sizes, already closed.
AudioSource closed_live_source(std::initializer_list<std::size_t> sizes) {
    // The sender dies when this function returns, which closes the channel; the chunks queued
    // before that can still be received.
    auto [sender, receiver] = base::channel::unbounded<AudioChunk>();
    float value = 0.0f;
    for (std::size_t size : sizes) {
        AudioChunk chunk(size);
        // The ramp runs on across chunks, starting at 0.001, so no two chunks are alike and a
        // swapped or repeated one would show. It starts afresh on each call, so two sources built
        // with the same first size begin with the same samples.
        for (float& sample : chunk) sample = (value += 0.001f);
        EXPECT_TRUE(sender.send(std::move(chunk)));
    }
    return AudioSource::live(std::move(receiver));
}

// The tests compare these texts with the peer's recording as plain strings, so a different spacing
// or field order in the bridge's JSON would fail them.
const std::string start = R"({"type":"start"})";
const std::string finish = R"({"type":"finish"})";
const std::string cancel_text = R"({"type":"cancel"})";
const std::string ready = R"({"type":"ready"})";

// Holds what an attempt shares with its test. GoogleTest builds a new fixture for each test, but
// the cases of a table inside one test share the same clock, cancel flag and partials.
class SidecarBridgeTest : public ::testing::Test {
protected:
    // Runs an attempt to its end, which must come by itself (see outcome).
    std::expected<std::string, StreamFailure> attempt(const std::string& url, AudioSource& source) {
        // The source is only borrowed by the attempt's thread, which has finished by the time
        // outcome returns.
        auto running = start_attempt(url, source);
        return outcome(running, "by itself");
    }

    // Runs an attempt on a thread of its own, for tests that act while it waits.
    std::future<std::expected<std::string, StreamFailure>> start_attempt(const std::string& url, AudioSource& source) {
        // The source is captured by reference and must outlive the returned future. A future from
        // std::async waits for its thread when destroyed, so declaring it after the source, as the
        // tests do, keeps that order even when an assertion leaves the test early.
        return std::async(std::launch::async, [this, url, &source] {
            SidecarBridge bridge(url, clock);
            // The partials and cancel_on_partial have no lock: the tests set the flag before the
            // attempt starts and read the partials only after its result has been taken.
            return bridge.transcribe_attempt(source, cancel, [this](const std::string& text) {
                partials.push_back(text);
                if (cancel_on_partial) cancel->store(true);
            });
        });
    }

    // The attempt's result, once it has ended by itself. When it has not ended within a
    // generous bound, the test fails, and the cancel flag, the clock and `release` free
    // the attempt so that the test ends. The flag is lowered again once the attempt has
    // ended, so that a table's later cases are not cancelled before they begin.
    std::expected<std::string, StreamFailure> outcome(std::future<std::expected<std::string, StreamFailure>>& running,
                                                      const char* awaited,
                                                      const std::function<void()>& release = [] {}) {
        // This bound is real time, so it runs out even though the manual clock stands still.
        if (running.wait_for(30s) == std::future_status::ready) return running.get();
        ADD_FAILURE() << "the attempt did not end within 30 s " << awaited;
        cancel->store(true);
        // An hour lies past the 5, 20 and 60 s deadlines that these tests expect, so a wait bound
        // to the clock ends here even if the cancel goes unnoticed.
        clock->advance(std::chrono::hours(1));
        // Lets a caller whose peer holds its connection open end that session too.
        release();
        // Returning with the thread still running would not help, since the future's destructor
        // would wait for it without a bound. _Exit runs no destructors, and stdout is flushed
        // first because it need not flush the failure report either.
        if (running.wait_for(30s) != std::future_status::ready) {
            // The attempt's thread cannot be abandoned: the program ends rather than hang.
            std::fflush(stdout);
            std::fprintf(stderr, "the attempt did not end within 30 s of its cancel either; giving up\n");
            std::_Exit(1);
        }
        auto result = running.get();
        cancel->store(false);
        return result;
    }

    // Shared with the bridge by pointer, so that a test or a peer's script can move time while the
    // attempt runs on another thread.
    std::shared_ptr<base::ManualClock> clock = std::make_shared<base::ManualClock>();
    // Starts lowered. An attempt that ends within its bound leaves the flag as it is, so a table
    // that raises it has to lower it before the next case.
    std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
    std::vector<std::string> partials;
    // When set, the first partial raises the cancel flag from within the callback, which places
    // the cancel after the stream is ready.
    bool cancel_on_partial = false;
};

TEST_F(SidecarBridgeTest, StreamsPcmFramesAndReturnsTheFinalTextAfterPartials) {
    ScriptedPeer peer([](PeerSession& session) {
        session.read();
        session.send_text(ready);
        // Reading on to "finish" records every audio frame first, so the partials and the final
        // text are sent only after all the audio has arrived.
        session.read_until_text(finish);
        session.send_text(R"({"type":"partial","text":"he"})");
        // A partial without a text must not reach the callback, hence only "he" and "hello" are
        // expected below.
        session.send_text(R"({"type":"partial"})");
        session.send_text(R"({"type":"partial","text":"hello"})");
        session.send_text(R"({"type":"final","text":"hello world"})");
    });
    // Each sample becomes two bytes of PCM16, so the chunks of 480, 480 and 100 samples must
    // arrive as frames of 960, 960 and 200 bytes.
    AudioSource source = closed_live_source({480, 480, 100});
    auto result = attempt(peer.url(), source);

    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(*result, "hello world");
    EXPECT_EQ(partials, (std::vector<std::string>{"he", "hello"}));
    EXPECT_EQ(peer.target(), "/?clientRole=speech-stream");
    const std::vector<Frame>& frames = peer.received();
    // One start message, three audio frames and one finish message.
    ASSERT_EQ(frames.size(), 5u);
    EXPECT_TRUE(frames[0].text);
    EXPECT_EQ(frames[0].data, start);
    EXPECT_EQ(frames[1].data.size(), 960u);
    EXPECT_EQ(frames[2].data.size(), 960u);
    EXPECT_EQ(frames[3].data.size(), 200u);
    EXPECT_FALSE(frames[1].text);
    // Builds the same ramp again, so its first chunk converts to the bytes that the first audio
    // frame must carry.
    AudioSource again = closed_live_source({480});
    const std::vector<std::uint8_t> expected = f32_to_pcm16_le(*again.try_recv());
    EXPECT_EQ(frames[1].data, std::string(expected.begin(), expected.end()));
    EXPECT_EQ(frames[4].data, finish);
}

TEST_F(SidecarBridgeTest, IgnoresWhatTheSetUpDoesNotKnowAndWaitsForALateReady) {
    ScriptedPeer peer([this](PeerSession& session) {
        session.read();
        // None of these may end the set-up or leave a trace: the early final text is not the
        // result, and the early partial is not reported.
        for (const char* ignored : {R"({"type":"final","text":"too early"})", R"({"type":"cancelled"})",
                                    R"({"type":"partial","text":"x"})", "not json", R"({"type":"unknown"})"}) {
            session.send_text(ignored);
        }
        session.send_binary("\x01\x02");
        // A sidecar's occasional pings are answered, and its pongs dropped, in both phases.
        const std::string pings_and_a_pong("\x89\x02hi\x89\x00\x8A\x00", 8);
        // Written raw because these are control frames, which the session's text and binary sends
        // cannot produce. The string was built with an explicit length, as it contains zero bytes.
        session.send_raw(pings_and_a_pong);
        // Uses up 19 of the set-up's 20 s, so the ready message is late but still in time.
        clock->advance(19s);
        session.send_text(ready);
        session.send_text(ready);  // ignored while streaming
        session.send_raw(pings_and_a_pong);
        session.read_until_text(finish);
        // A final message without a text still ends the attempt successfully, with an empty
        // result.
        session.send_text(R"({"type":"final"})");
    });
    AudioSource source = closed_live_source({480});
    auto result = attempt(peer.url(), source);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(*result, "");
    EXPECT_TRUE(partials.empty());
}

TEST_F(SidecarBridgeTest, ReportsTheSidecarsFailuresWithTheirRetryability) {
    // The flag after_ready picks the phase in which the failure arrives, and a null message stands
    // for a close frame instead of a text. Without fields, an error gets a default message that
    // depends on the phase and is not retryable.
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
        // The case is captured by reference, which holds because the peer is destroyed, and its
        // thread joined, within the same iteration.
        ScriptedPeer peer([&c](PeerSession& session) {
            session.read();
            if (c.after_ready) session.send_text(ready);
            if (c.message != nullptr) {
                session.send_text(c.message);
            } else {
                session.close();
            }
        });
        // The sender stays alive until the iteration ends, so the recording is still going on when
        // the failure arrives and only the peer can have ended the attempt.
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
    // Only the prefix is checked here, as the rest names the underlying read error. The same close
    // frame after "ready" gives "ws closed unexpectedly" instead.
    EXPECT_TRUE(result.error().message.starts_with("ws read during setup: ")) << result.error().message;
    EXPECT_TRUE(result.error().retryable);
}

TEST_F(SidecarBridgeTest, AnAddressThatCannotBeReachedIsARetryableConnectFailure) {
    struct Case {
        const char* name;
        std::string url;
        const char* expected;
    };
    // The first port belonged to a listener that has just been closed, so Linux refuses the
    // connection with error 111. The other two addresses must be turned down for their form, with
    // a text that says why. All three still count as retryable.
    const Case cases[] = {
        {"no sidecar listening", SidecarBridge::speech_stream_url(testing::unused_loopback_port()),
         "ws connect: Connection refused (os error 111)"},
        {"an address off this machine", "ws://192.0.2.1:19720/?clientRole=speech-stream",
         "ws connect: the speech stream is not on a loopback address"},
        {"an encrypted address", "wss://127.0.0.1:19720/", "ws connect: the speech stream is encrypted"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AudioSource source = closed_live_source({});
        auto result = attempt(c.url, source);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message, c.expected);
        EXPECT_TRUE(result.error().retryable);
    }
}

TEST_F(SidecarBridgeTest, APeerThatNeverAnswersTimesOutTheSetUpAfter20Seconds) {
    // Declared before the peer because the peer's thread sets it; the peer's destructor joins that
    // thread before the promise goes away.
    std::promise<void> started;
    ScriptedPeer peer([&started](PeerSession& session) {
        // After the script returns, the peer goes on reading without answering, so the connection
        // stays open and silent.
        session.read();
        started.set_value();
    });
    AudioSource source = closed_live_source({});
    auto running = start_attempt(peer.url(), source);
    // Once the start message has arrived the connection is open. Advancing the clock earlier could
    // run into the 5 s connection timeout instead of the set-up deadline.
    if (started.get_future().wait_for(30s) != std::future_status::ready) {
        ADD_FAILURE() << "the peer never received the start message";
    } else {
        // Stops 1 ms short of the 20 s, gives a premature end 200 ms of real time to show itself,
        // then adds the last millisecond: 19999 + 1 = 20000.
        clock->advance(19999ms);
        EXPECT_EQ(running.wait_for(200ms), std::future_status::timeout) << "ended before the deadline";
        clock->advance(1ms);
    }
    auto result = outcome(running, "at the set-up deadline");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "speech stream setup timeout (20s)");
    EXPECT_TRUE(result.error().retryable);
}

TEST_F(SidecarBridgeTest, APeerThatNeverSendsTheFinalTextTimesOut60SecondsAfterFinish) {
    std::promise<void> finished;
    ScriptedPeer peer([&finished](PeerSession& session) {
        session.read();
        session.send_text(ready);
        // The source is already closed, so the bridge sends "finish" on its own after the single
        // chunk.
        session.read_until_text(finish);
        finished.set_value();
    });
    AudioSource source = closed_live_source({480});
    auto running = start_attempt(peer.url(), source);
    if (finished.get_future().wait_for(30s) != std::future_status::ready) {
        ADD_FAILURE() << "the peer never received the finish message";
    } else {
        // The clock has not moved before this, so one step of 60 s reaches the deadline; that the
        // attempt does not end earlier is not checked here.
        clock->advance(60s);
    }
    auto result = outcome(running, "at the final deadline");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "speech stream final result timeout (60s)");
    EXPECT_TRUE(result.error().retryable);
}

TEST_F(SidecarBridgeTest, ACancelBeforeConnectingOpensNoConnection) {
    testing::IdleListener listener;
    // Raised before the attempt starts, so the flag has to be looked at before any connection is
    // made.
    cancel->store(true);
    AudioSource source = closed_live_source({});
    auto result = attempt(SidecarBridge::speech_stream_url(listener.port()), source);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "cancelled");
    EXPECT_FALSE(result.error().retryable);
    // The system completes a connection to a listening port without an accept, so even one opened
    // and dropped unseen by the listener could be found here.
    EXPECT_FALSE(listener.has_pending_connection());
}

TEST_F(SidecarBridgeTest, ACancelWhileWaitingForAMessageSendsCancelBeforeClosing) {
    enum class When { SetUp, Streaming };
    for (When when : {When::SetUp, When::Streaming}) {
        SCOPED_TRACE(when == When::SetUp ? "set-up" : "streaming");
        // The previous case leaves the flag raised, which would cancel this attempt before it
        // connects.
        cancel->store(false);
        // Set before the attempt's thread exists. In the streaming case the callback raises the
        // cancel on "stop here"; in the set-up case the peer's script does so once it has read the
        // start message, and "ready" is never sent.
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
        // Keeping the sender alive leaves the recording open, so the attempt is cancelled while it
        // waits and not after its audio has run out.
        auto [sender, receiver] = base::channel::unbounded<AudioChunk>();
        AudioSource source = AudioSource::live(std::move(receiver));
        auto result = attempt(peer.url(), source);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message, "cancelled");
        EXPECT_FALSE(result.error().retryable);
        // Waits for the session to end, so the last recorded frame is the last message the client
        // sent before it closed.
        const std::vector<Frame>& frames = peer.received();
        ASSERT_FALSE(frames.empty());
        EXPECT_EQ(frames.back().data, cancel_text);
    }
}

TEST_F(SidecarBridgeTest, AnOpeningThatStallsEndsAtItsDeadlineOrWithinAReadPeriodOfACancel) {
    enum class End { Cancel, Deadline };
    struct Case {
        const char* name;
        std::string answer;  // what the peer writes after the request, before it stalls
        End end;
        const char* expected;
        bool retryable;
    };
    const Case cases[] = {
        {"silent peer, cancelled", "", End::Cancel, "cancelled", false},
        {"silent peer, at the deadline", "", End::Deadline, "ws connect: connection timeout (5s)", true},
        {"half a status line, cancelled", "HTTP/1.1 101 Swi", End::Cancel, "cancelled", false},
        {"half a status line, at the deadline", "HTTP/1.1 101 Swi", End::Deadline,
         "ws connect: connection timeout (5s)", true},
        {"headers without their end, at the deadline", "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n",
         End::Deadline, "ws connect: connection timeout (5s)", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Lowered for each case, since the cancelled cases leave it raised.
        cancel->store(false);
        std::promise<void> asked;
        bool client_left = false;
        RawPeer peer([&](RawSession& session) {
            if (session.read_head()) session.write(c.answer);
            // Set even when reading the request failed, so the test goes on to judge the outcome
            // instead of waiting out its 30 s.
            asked.set_value();
            client_left = session.hold_until_client_leaves();
        });
        AudioSource source = closed_live_source({});
        auto running = start_attempt(peer.url(), source);
        // Tells that the attempt is already inside its opening, so the clock or the flag changed
        // below acts on the stalled answer and not on an attempt yet to begin.
        if (asked.get_future().wait_for(30s) != std::future_status::ready) {
            ADD_FAILURE() << "the peer was never asked to open the stream";
        } else if (c.end == End::Cancel) {
            // Only the cancel can end the attempt: the clock stands still.
            cancel->store(true);
        } else {
            // The clock is not reset between cases, so the 5 s have to count from the start of
            // each attempt: after one deadline case it already stands at 5 s, and the next one
            // must end at 10 s. The step is split as 4999 + 1 ms to catch an early end.
            clock->advance(4999ms);
            EXPECT_EQ(running.wait_for(200ms), std::future_status::timeout) << "ended before the deadline";
            clock->advance(1ms);
        }
        // The peer holds its connection until the client goes, so a stuck attempt may need the
        // peer released as well.
        auto result = outcome(running, "while the opening stalled", [&] { peer.release(); });
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message, c.expected);
        EXPECT_EQ(result.error().retryable, c.retryable);
        // The returned heads are not used; the call stands before the read of client_left, which
        // the peer's script writes on its own thread.
        peer.heads();
        EXPECT_TRUE(client_left) << "the connection was not dropped";
    }
}

TEST_F(SidecarBridgeTest, APeerThatBreaksTheStreamEndsTheAttemptAtOnceWithItsOwnText) {
    enum class Phase { SetUp, Streaming };
    struct Case {
        const char* name;
        Phase phase;
        std::string bytes;  // empty: the peer resets the connection
        const char* expected;
    };
    std::string ping_flood;
    // Far above the limit of 64 pings named in the expected error. The length is given because the
    // second byte is zero, at which a plain string literal would end.
    for (int i = 0; i < 5000; ++i) ping_flood += std::string("\x89\x00", 2);
    const std::string close_frame("\x88\x02\x03\xE8", 4);
    const std::string masked_frame("\x81\x82\x01\x02\x03\x04\x69\x6B", 8);
    // Streaming failures carry the prefix "ws read: " and set-up failures "ws read during setup:
    // ". A close frame while streaming is the exception, with a text of its own.
    const Case cases[] = {
        {"close frame while streaming, TCP kept open", Phase::Streaming, close_frame, "ws closed unexpectedly"},
        {"close frame during set-up, TCP kept open", Phase::SetUp, close_frame,
         "ws read during setup: The WebSocket stream was gracefully closed at both endpoints"},
        {"invalid UTF-8 in a text frame", Phase::Streaming, std::string("\x81\x02\xC3\x28", 4),
         "ws read: The WebSocket frame payload was not valid utf8"},
        {"masked frame from the server", Phase::Streaming, masked_frame, "ws read: The WebSocket frame was masked"},
        {"masked frame during set-up", Phase::SetUp, masked_frame,
         "ws read during setup: The WebSocket frame was masked"},
        {"reserved bits set", Phase::Streaming, std::string("\xC1\x00", 2),
         "ws read: The WebSocket frame contained illegal reserved bits"},
        {"control frame over 125 bytes", Phase::Streaming, std::string("\x89\x7E\x00\x7E", 4) + std::string(126, 'x'),
         "ws read: The WebSocket control frame size was invalid"},
        {"ping flood while streaming", Phase::Streaming, ping_flood,
         "ws read: ping flood (more than 64 pings within 50 ms)"},
        {"ping flood during set-up", Phase::SetUp, ping_flood,
         "ws read during setup: ping flood (more than 64 pings within 50 ms)"},
        {"connection reset while streaming", Phase::Streaming, "", "ws read: Connection reset by peer (os error 104)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts true in the reset case, whose script returns before it could observe the client
        // leaving; the other cases set it from what the peer saw.
        bool client_left = c.bytes.empty();
        ScriptedPeer peer([&](PeerSession& session) {
            session.read();
            if (c.phase == Phase::Streaming) {
                session.send_text(ready);
                session.read();  // the first audio frame: the client is streaming now
            }
            if (c.bytes.empty()) {
                // The peer drops the connection itself, so its reads after the script fail at once
                // and the session ends.
                session.reset();
                return;
            }
            session.send_raw(c.bytes);
            // The peer does not close after its bytes, so this becomes true only if the client
            // drops the connection by itself.
            client_left = session.hold_until_client_leaves();
        });
        // The recording goes on, and the clock stands still: only what the peer sent can
        // end the attempt.
        auto [sender, receiver] = base::channel::unbounded<AudioChunk>();
        // Gives the client one chunk to send, which the streaming script waits for before it
        // breaks the stream.
        ASSERT_TRUE(sender.send(AudioChunk(480, 0.1f)));
        AudioSource source = AudioSource::live(std::move(receiver));
        auto running = start_attempt(peer.url(), source);
        auto result = outcome(running, "after the peer's bytes", [&] { peer.release(); });
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message, c.expected);
        EXPECT_TRUE(result.error().retryable);
        // Called for its wait alone: it joins the peer's thread, after which client_left has its
        // final value.
        peer.received();
        EXPECT_TRUE(client_left) << "the connection was not dropped";
    }
}

TEST_F(SidecarBridgeTest, TheOpeningFollowsUpToThreeRedirectsOnThisMachine) {
    struct Hop {
        int status;
        std::string location;  // "<speech>" stands for the speech stream's authority
    };
    // A hop sent to the speech stream's authority leaves the redirecting peer, so that peer's
    // requests are the first target and the redirects back to itself. In the second case
    // "hop2?step=2" is resolved against "/hop1" and must be asked for as "/hop2?step=2".
    struct Case {
        const char* name;
        std::vector<Hop> hops;
        std::vector<std::string> requested;  // the targets the redirecting peer was asked for
    };
    const Case cases[] = {
        {"one 302 to an absolute address", {{302, "ws://<speech>/?clientRole=speech-stream"}},
         {"/?clientRole=speech-stream"}},
        {"three redirects of every kind",
         {{301, "/hop1"}, {307, "hop2?step=2"}, {308, "http://<speech>/?clientRole=speech-stream"}},
         {"/?clientRole=speech-stream", "/hop1", "/hop2?step=2"}},
        {"a network-path reference", {{303, "//<speech>/?clientRole=speech-stream"}}, {"/?clientRole=speech-stream"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer speech(testing::answering("redirected"));
        const std::string speech_authority = "127.0.0.1:" + std::to_string(speech.port());
        std::vector<RawPeer::Script> scripts;
        for (const Hop& hop : c.hops) {
            std::string location = hop.location;
            if (const std::size_t at = location.find("<speech>"); at != std::string::npos) {
                // Eight is the length of the placeholder "<speech>"; the port is known only now,
                // once the speech peer listens.
                location.replace(at, 8, speech_authority);
            }
            // The status and location are copied into the script because it runs after this
            // iteration's variables are gone.
            scripts.push_back([status = hop.status, location](RawSession& session) {
                if (!session.read_head()) return;
                session.write(testing::redirect_response(status, location));
                session.hold_until_client_leaves();
            });
        }
        RawPeer hops(std::move(scripts));
        AudioSource source = closed_live_source({480});
        auto running = start_attempt(hops.url(), source);
        auto result = outcome(running, "through the redirects", [&] { hops.release(); });
        ASSERT_TRUE(result) << result.error().message;
        EXPECT_EQ(*result, "redirected");
        EXPECT_EQ(speech.target(), "/?clientRole=speech-stream");
        std::vector<std::string> requested;
        for (const std::string& head : hops.heads()) {
            // The Host header has to name the redirecting peer with its port on every request, the
            // redirected ones included.
            EXPECT_NE(head.find("\r\nHost: 127.0.0.1:" + std::to_string(hops.port()) + "\r\n"), std::string::npos)
                << head;
            // Cuts the target out of the request line by skipping the four characters of "GET ".
            // For "GET /hop1 HTTP/1.1" the version is found at 9, so 9 - 4 = 5 characters give
            // "/hop1".
            requested.push_back(head.substr(4, head.find(" HTTP/1.1") - 4));
        }
        EXPECT_EQ(requested, c.requested);
    }
}

TEST_F(SidecarBridgeTest, ARedirectBeyondTheThirdOrOffThisMachineIsARetryableConnectFailure) {
    struct Case {
        const char* name;
        std::vector<std::string> answers;  // one per connection, in order
        const char* expected;
    };
    // The location has no authority, so it leads back to the same peer, and each new connection
    // takes the next answer.
    const std::string again = testing::redirect_response(302, "/again");
    // Four answers make the limit visible: the first request and three followed redirects use them
    // up, and the fourth redirect is refused. A host name is refused even when it is "localhost",
    // with the same text as an address off this machine.
    const Case cases[] = {
        {"a fourth redirect", {again, again, again, again}, "ws connect: too many redirects (more than 3)"},
        {"a redirect off this machine", {testing::redirect_response(302, "ws://192.0.2.1:19720/")},
         "ws connect: the redirect is not on a loopback address"},
        {"a redirect to a host name", {testing::redirect_response(302, "ws://localhost:19720/")},
         "ws connect: the redirect is not on a loopback address"},
        {"an encrypted redirect", {testing::redirect_response(307, "wss://127.0.0.1:19720/")},
         "ws connect: the redirect is encrypted"},
        {"a redirect without a Location", {"HTTP/1.1 302 Found\r\nContent-Length: 0\r\n\r\n"},
         "ws connect: redirect without a Location"},
        {"an answer that is no redirect", {"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"},
         "ws connect: The WebSocket handshake was declined by the remote peer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<RawPeer::Script> scripts;
        for (const std::string& answer : c.answers) {
            scripts.push_back([answer](RawSession& session) {
                if (!session.read_head()) return;
                session.write(answer);
                session.hold_until_client_leaves();
            });
        }
        RawPeer peer(std::move(scripts));
        AudioSource source = closed_live_source({});
        auto running = start_attempt(peer.url(), source);
        auto result = outcome(running, "after the redirects", [&] { peer.release(); });
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message, c.expected);
        // Every failure here is retryable, even the plain 404.
        EXPECT_TRUE(result.error().retryable);
        // As many requests as answers shows that the bridge went neither past the refused redirect
        // nor back to the peer for another try.
        EXPECT_EQ(peer.heads().size(), c.answers.size());
    }
}

}  // namespace
}  // namespace voice::bridge
