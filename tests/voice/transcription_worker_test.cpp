/*
 * Runs dictations through the real worker thread against scripted peers on the other end of the
 * stream. Audio chunks enter through one channel, and the worker reports through another with
 * `Recovering` and `Transcribed` commands. When the live attempt fails in a way that can be
 * retried, the worker announces recovery, waits for the recording to stop and sends the buffered
 * audio again in larger chunks over a new connection. The tests at the end leave the fixture: one
 * runs the recovery buffer alone on a manual clock, the other makes thread starts fail in child
 * processes.
 */
#include "voice/transcribe/worker.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>

#include "voice/raw_peer.hpp"
#include "voice/scripted_peer.hpp"

namespace voice::transcribe {
namespace {

using namespace std::chrono_literals;
using bridge::AudioChunk;
using bridge::testing::Frame;
using bridge::testing::PeerSession;
using bridge::testing::ScriptedPeer;
using coordinator::Command;

const std::string ready = R"({"type":"ready"})";
const std::string finish = R"({"type":"finish"})";

// One dictation through the worker thread, as the coordinator starts it.
class TranscriptionWorkerTest : public ::testing::Test {
protected:
    void start(const ScriptedPeer& peer) { start(peer.url()); }
    void start(const std::string& url) {
        auto [chunk_sender, chunk_receiver] = base::channel::unbounded<AudioChunk>();
        // Keeping the sender in the fixture holds the recording open after this function returns.
        chunks.emplace(std::move(chunk_sender));
        auto bridge = std::make_shared<const bridge::SidecarBridge>(url);
        // The 7 is the session number that the worker's commands carry back. `cancel` is shared
        // with the worker, so a test can raise it midway.
        ASSERT_TRUE(coordinator::start_streaming_transcription(std::move(chunk_receiver), commands_sender, bridge, cancel, 7));
    }
    // A refused chunk fails the test, so use this only while the worker is sure to be receiving.
    void record(std::size_t count, std::size_t size = 480) {
        for (std::size_t i = 0; i < count; ++i) ASSERT_TRUE(chunks->send(AudioChunk(size, 0.1f)));
    }
    // Destroying the sender closes the channel, which is how the worker learns that the recording
    // is over.
    void stop_recording() { chunks.reset(); }

    // The next command of the worker, waiting at most 30 seconds.
    Command next_command() {
        auto command = commands.receive_for(30s);
        EXPECT_TRUE(command);
        return command ? std::move(*command) : Command{coordinator::command::Shutdown{}};
    }
    // Skips to the result and counts the `Recovering` commands passed on the way. One that a test
    // has already taken with `next_command` is not in the count.
    coordinator::command::Transcribed next_result() {
        for (;;) {
            Command command = next_command();
            if (auto* transcribed = std::get_if<coordinator::command::Transcribed>(&command)) return *transcribed;
            if (std::holds_alternative<coordinator::command::Recovering>(command)) ++recovering;
            if (std::holds_alternative<coordinator::command::Shutdown>(command)) return {};
        }
    }

    std::pair<coordinator::CommandSender, coordinator::CommandReceiver> channel = base::channel::unbounded<Command>();
    // The references give names to the two halves of the pair, as structured bindings cannot be
    // class members.
    coordinator::CommandSender& commands_sender = channel.first;
    coordinator::CommandReceiver& commands = channel.second;
    std::optional<base::channel::Sender<AudioChunk>> chunks;
    std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
    int recovering = 0;
};

// Plays a peer that succeeds: it takes one frame, reports ready, reads on until the finish message
// and then answers. The message is captured by value because the script runs after this function
// has returned.
ScriptedPeer::Script answer_after_finish(std::string final_message) {
    return [final_message](PeerSession& session) {
        session.read();
        session.send_text(ready);
        session.read_until_text(finish);
        session.send_text(final_message);
    };
}

// Sizes are in bytes, two per sample, so a chunk of 480 samples shows up as 960. Text frames are
// control messages and are left out.
std::vector<std::size_t> binary_sizes(const std::vector<Frame>& frames) {
    std::vector<std::size_t> sizes;
    for (const Frame& frame : frames) {
        if (!frame.text) sizes.push_back(frame.data.size());
    }
    return sizes;
}

TEST_F(TranscriptionWorkerTest, ALiveTextIsTheResultWithoutAReplay) {
    ScriptedPeer peer(answer_after_finish(R"({"type":"final","text":"live text"})"));
    start(peer);
    record(3);
    record(1, 100);
    stop_recording();
    const auto result = next_result();
    ASSERT_TRUE(result.result) << result.result.error();
    EXPECT_EQ(*result.result, "live text");
    EXPECT_EQ(result.session, 7u);
    EXPECT_EQ(recovering, 0);
    // Live chunks are forwarded as they were recorded, one frame each, without being merged.
    EXPECT_EQ(binary_sizes(peer.received()), (std::vector<std::size_t>{960, 960, 960, 200}));
}

TEST_F(TranscriptionWorkerTest, ANonRetryableFailureEndsTheDictationWhileTheRecordingGoesOn) {
    ScriptedPeer peer([](PeerSession& session) {
        session.read();
        // With no `retryable` field the error counts as final, so no recovery is announced.
        session.send_text(R"({"type":"error","message":"model missing"})");
    });
    start(peer);
    // The worker may have ended on the error before these arrive: then they are refused.
    for (int i = 0; i < 2; ++i) (void)chunks->send(AudioChunk(480, 0.1f));
    // The recording is never stopped: the done flag alone ends the recovery buffer.
    const auto result = next_result();
    ASSERT_FALSE(result.result);
    EXPECT_EQ(result.result.error(), "model missing");
    EXPECT_EQ(recovering, 0);
}

TEST_F(TranscriptionWorkerTest, ARetryableFailureReplaysTheWholeRecordingOnceItStops) {
    // The scripts serve the connections in order: the first drops the live attempt after ready and
    // one more frame, the second answers the replay.
    ScriptedPeer peer(std::vector<ScriptedPeer::Script>{
        [](PeerSession& session) {
            session.read();
            session.send_text(ready);
            session.read();
            session.close();
        },
        answer_after_finish(R"({"type":"final","text":"replayed"})")});
    start(peer);
    record(2);
    Command first = next_command();
    ASSERT_TRUE(std::holds_alternative<coordinator::command::Recovering>(first));
    EXPECT_EQ(std::get<coordinator::command::Recovering>(first).session, 7u);
    // These chunks arrive after the live attempt has failed, so they can reach the peer only
    // through the recovery buffer.
    record(8);
    stop_recording();
    const auto result = next_result();
    ASSERT_TRUE(result.result) << result.result.error();
    EXPECT_EQ(*result.result, "replayed");
    // The replay holds all 10 chunks, those from before the failure too: 4,800 samples, regrouped
    // as 3,200 and 1,600, which is 6,400 and 3,200 bytes. Index 1 is the second connection.
    EXPECT_EQ(binary_sizes(peer.received(1)), (std::vector<std::size_t>{6400, 3200}));
}

TEST_F(TranscriptionWorkerTest, ASidecarThatNeverOpensTheStreamIsReplayedOnceTheOpeningHasTimedOut) {
    ScriptedPeer speech(answer_after_finish(R"({"type":"final","text":"replayed"})"));
    const std::string speech_url = speech.url();
    // The live attempt meets a sidecar that takes the connection and never answers; the
    // replay is sent on to one that does.
    bridge::testing::RawPeer entry(std::vector<bridge::testing::RawPeer::Script>{
        [](bridge::testing::RawSession& session) {
            session.read_head();
            session.hold_until_client_leaves();
        },
        [speech_url](bridge::testing::RawSession& session) {
            if (session.read_head()) session.write(bridge::testing::redirect_response(302, speech_url));
            session.hold_until_client_leaves();
        }});
    start(entry.url());
    // 10 chunks of 480 make 4,800 samples, just enough for a replay: one sample fewer is too
    // short, as the next test shows.
    record(10);
    // After the opening's 5 s on the real clock.
    ASSERT_TRUE(std::holds_alternative<coordinator::command::Recovering>(next_command()));
    stop_recording();
    const auto result = next_result();
    ASSERT_TRUE(result.result) << result.result.error();
    EXPECT_EQ(*result.result, "replayed");
    EXPECT_EQ(binary_sizes(speech.received()), (std::vector<std::size_t>{6400, 3200}));
}

TEST_F(TranscriptionWorkerTest, TooShortARecordingIsNotReplayed) {
    ScriptedPeer peer([](PeerSession& session) {
        session.read();
        // The error is retryable, so recovery is announced while the recording still runs. Its
        // length is judged after the stop, and the result is then the error of the live attempt.
        session.send_text(R"({"type":"error","message":"busy","retryable":true})");
    });
    start(peer);
    record(9);
    record(1, 479);  // 4,799 samples in all
    ASSERT_TRUE(std::holds_alternative<coordinator::command::Recovering>(next_command()));
    stop_recording();
    const auto result = next_result();
    ASSERT_FALSE(result.result);
    EXPECT_EQ(result.result.error(), "busy");
}

TEST_F(TranscriptionWorkerTest, ARecordingOverTheLimitReplacesEvenASuccessfulLiveText) {
    ScriptedPeer peer(answer_after_finish(R"({"type":"final","text":"live text"})"));
    start(peer);
    // One chunk fills the limit exactly and is still accepted; the single sample after it goes
    // over. Nobody stops the recording here, so going over the limit must itself end the
    // dictation.
    record(1, recording_limit_samples);
    record(1, 1);
    const auto result = next_result();
    ASSERT_FALSE(result.result);
    EXPECT_EQ(result.result.error(), "Recording exceeded the 180 second limit");
    // The sample over the limit was neither copied nor forwarded.
    std::size_t forwarded = 0;
    // Two bytes per sample turn the frame sizes back into a sample count.
    for (std::size_t size : binary_sizes(peer.received())) forwarded += size / 2;
    EXPECT_EQ(forwarded, recording_limit_samples);
}

TEST_F(TranscriptionWorkerTest, ACancelDuringTheReplayEndsAsCancelled) {
    ScriptedPeer peer(std::vector<ScriptedPeer::Script>{
        [](PeerSession& session) {
            session.read();
            session.close();  // ignored in set-up; the next read fails, retryable
        },
        [this](PeerSession& session) {
            session.read();
            // Raised from the peer's side once the replay has begun. The result must then be
            // "cancelled" and not the error of the connection that ends with this script.
            cancel->store(true);
        }});
    start(peer);
    record(20);
    ASSERT_TRUE(std::holds_alternative<coordinator::command::Recovering>(next_command()));
    stop_recording();
    const auto result = next_result();
    ASSERT_FALSE(result.result);
    EXPECT_EQ(result.result.error(), "cancelled");
}

TEST(RecoveryBuffer, GivesUp200SecondsAfterItStarted) {
    auto clock = std::make_shared<base::ManualClock>();
    // `chunk_sender` stays alive and neither flag is set, so the deadline is the one thing left
    // that can end the loop.
    auto [chunk_sender, chunk_receiver] = base::channel::unbounded<AudioChunk>();
    auto [live_sender, live_receiver] = base::channel::unbounded<AudioChunk>();
    std::atomic<bool> cancel{false};
    std::atomic<bool> done{false};
    std::expected<std::vector<float>, std::string> result;
    // The live sender is moved into the thread and on into the loop, which leaves no other copy
    // here to keep the live channel open.
    std::thread buffer([&, live = std::move(live_sender)]() mutable {
        result = recovery_buffer_loop(chunk_receiver, std::move(live), cancel, done, *clock);
    });
    const auto start = clock->steady_now();
    // Waits until the loop is asleep on the manual clock. Advancing earlier could let the loop
    // read its start time after the jump, and its deadline would then lie out of reach.
    ASSERT_TRUE(clock->await_sleeper(start + recovery_buffer_wait));
    clock->advance(recovery_buffer_deadline);
    // `result` is a plain variable written by the thread, so it may be read only after the join.
    buffer.join();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "recording buffer timeout");
    // The live channel was closed when the loop ended.
    EXPECT_EQ(live_receiver.try_receive().error(), base::channel::TryReceiveError::Disconnected);
}

// From here on the process can start no thread: each would need a stack larger than the
// address space.
void make_thread_starts_fail() {
    // Changes the default attributes of the whole process, which apply to threads created
    // afterwards without attributes of their own. Call it in a process that is about to end.
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, std::size_t{1} << 50);
    pthread_setattr_default_np(&attributes);
    pthread_attr_destroy(&attributes);
}

TEST(TranscriptionWorkerStart, AThreadThatCannotStartIsReportedWithTheSystemsText) {
    // The failing starts run in a child process of their own, started afresh.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* name;
        std::string (*start)();
        const char* expected;
    };
    // On Linux a stack that cannot be mapped makes the thread start fail with EAGAIN, error 11.
    // The worker's start returns that text bare, while the recovery buffer puts its own prefix
    // before it.
    const Case cases[] = {
        // The coordinator puts "spawn transcription worker: " before this text.
        {"the worker",
         [] {
             auto chunks = base::channel::unbounded<AudioChunk>();
             auto commands = base::channel::unbounded<Command>();
             auto started = coordinator::start_streaming_transcription(
                 std::move(chunks.second), commands.first,
                 std::make_shared<const bridge::SidecarBridge>(bridge::SidecarBridge::speech_stream_url(1)),
                 std::make_shared<std::atomic<bool>>(false), 1);
             return started ? std::string("started") : started.error();
         },
         "Resource temporarily unavailable (os error 11)"},
        {"the recovery buffer",
         [] {
             auto chunks = base::channel::unbounded<AudioChunk>();
             const bridge::SidecarBridge bridge(bridge::SidecarBridge::speech_stream_url(1));
             // Called directly, without the worker thread: with thread starts failing, the worker
             // could not get as far as starting the buffer.
             auto result = bridge.transcribe_stream_with_recovery(
                 std::move(chunks.second), std::make_shared<std::atomic<bool>>(false), [](const std::string&) {},
                 [] {});
             return result ? *result : result.error();
         },
         "start recording buffer: Resource temporarily unavailable (os error 11)"},
    };
    for (const Case& c : cases) {
        // The comparison happens in the child, and its exit code carries the verdict: 0 for the
        // expected text, 1 for another. The text is printed to stderr so that a failure shows what
        // was returned. `_Exit` skips destructors and exit handlers.
        EXPECT_EXIT(
            {
                make_thread_starts_fail();
                const std::string text = c.start();
                std::fprintf(stderr, "%s: %s\n", c.name, text.c_str());
                std::_Exit(text == c.expected ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "")
            << c.name;
    }
}

}  // namespace
}  // namespace voice::transcribe
