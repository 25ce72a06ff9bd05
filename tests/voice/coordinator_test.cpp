// The voice coordinator on the headless shell, the headless microphone and a scripted
// speech-stream peer on loopback, with time on a manual clock.

#include "voice/coordinator/coordinator.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "platform/audio_input.hpp"
#include "shell/harness.hpp"
#include "support/headless_desktop.hpp"
#include "support/microphone.hpp"
#include "support/tray.hpp"
#include "support/process_fixtures.hpp"
#include "voice/scripted_peer.hpp"
#include "voice/transcribe/worker.hpp"

namespace voice::coordinator {
namespace {

using namespace std::chrono_literals;
using bridge::testing::answering;
using bridge::testing::PeerSession;
using bridge::testing::ScriptedPeer;

// Several threads meet here: the test, the coordinator, its worker, the scripted peer and the
// headless main thread. Results come back through the notch and typed lists, and time moves only
// when a test moves the clock, so a test must first make sure that the other side has got as far
// as it expects.
class CoordinatorTest : public testing::Test {
protected:
    // The microphone is installed before start() creates the recorder, and the tray called "main"
    // has to exist because tooltip() reads it without checking.
    CoordinatorTest() {
        platform::set_audio_input(input);
        harness.emplace(shell::Builder{});
        test_support::create_main_tray(*harness);
    }

    ~CoordinatorTest() override {
        if (coordinator) {
            // Shutdown can block until the manual clock moves, so it runs on a second thread while
            // this one keeps moving time. Calling it directly here would hang a test that ends
            // during a recording.
            auto stopping = std::async(std::launch::async, [this] { coordinator->shutdown(); });
            // A shutdown while recording stops the recorder, whose drain waits on the clock.
            while (stopping.wait_for(10ms) != std::future_status::ready) (void)test_support::let_recorder_drain(*clock, 10ms);
        }
        // The coordinator goes first because it uses the recorder and the harness's application.
        // The global audio input is cleared last so that the next test does not inherit this
        // microphone.
        coordinator.reset();
        recorder.reset();
        harness.reset();
        platform::set_audio_input(nullptr);
    }

    // Tests that pass their own inject get no entries in typed and no injecting_seen; those are
    // recorded only by the default outlet.
    void start(const ScriptedPeer& speech_peer, std::function<std::expected<void, std::string>(const std::string&)> inject = {}) {
        auto made = audio::recorder::AudioRecorder::create(*clock);
        ASSERT_TRUE(made) << made.error();
        recorder = std::make_shared<LockedRecorder>(std::move(*made));
        Outlets outlets;
        // The coordinator calls this from outside the test's thread, so the payload is stored
        // under the mutex and waiting tests are woken.
        outlets.update_notch = [this](const shell::App&, base::Json payload) {
            std::lock_guard lock(mutex);
            notch.push_back(std::move(payload));
            changed.notify_all();
        };
        outlets.inject_text = inject ? std::move(inject) : [this](const std::string& text) -> std::expected<void, std::string> {
            // The flag is sampled during the typing itself, as it is cleared again afterwards and
            // a test looking later would miss it.
            injecting_seen = flags.injecting->load();
            std::lock_guard lock(mutex);
            typed.push_back(text);
            return {};
        };
        outlets.clock = clock;
        // The flags hold shared pointers, so the coordinator and the test look at the same atomics
        // even though the struct is handed over by value.
        coordinator.emplace(Coordinator::create(harness->app(), recorder,
                                                std::make_shared<const bridge::SidecarBridge>(speech_peer.url()), flags,
                                                std::move(outlets)));
    }

    void send(Command command) { ASSERT_TRUE(coordinator->sender().send(std::move(command))); }
    void press() { send(command::Hotkey{true}); }
    void release() { send(command::Hotkey{false}); }

    // Waits until the notch has seen `count` payloads; their types.
    std::vector<std::string> notch_types(std::size_t count) {
        // Waits for at least `count` payloads but returns all that have arrived, so comparing with
        // an exact list also catches surplus ones. The 30 seconds are real time, independent of
        // the manual clock.
        std::unique_lock lock(mutex);
        EXPECT_TRUE(changed.wait_for(lock, 30s, [&] { return notch.size() >= count; }))
            << "the notch saw " << notch.size() << " payloads";
        std::vector<std::string> types;
        for (const auto& payload : notch) types.push_back(payload.at("type").get<std::string>());
        return types;
    }
    base::Json notch_payload(std::size_t index) {
        // The lock is released between the wait and the read. That is harmless, as payloads are
        // only ever appended and an index that existed stays valid.
        notch_types(index + 1);
        std::lock_guard lock(mutex);
        return notch.at(index);
    }

    void speak(std::size_t samples) { test_support::speak(*input, samples); }

    // Needed after whatever stops a recording: the recorder waits on the manual clock for its last
    // audio, and the dictation cannot go on until time has moved.
    void drain() { ASSERT_TRUE(test_support::let_recorder_drain(*clock)); }

    // A press that the 30 ms filter lets through, once the coordinator has taken what came
    // before (it waits a second at a time, so the test knows when it sleeps).
    void next_press() {
        clock->advance(press_filter);
        press();
    }

    std::optional<std::string> tooltip() { return harness->runtime().tray("main")->tooltip; }
    // The tooltip once it has become `text` (the coordinator sets it after the notch payload).
    std::optional<std::string> tooltip_after(const std::string& text) {
        // The result of the wait is ignored on purpose: after a timeout the caller compares the
        // actual tooltip, and the failure message shows it.
        test_support::eventually([&] { return tooltip() == text; });
        return tooltip();
    }

    // The peer outlives the coordinator, which the fixture shuts down first.
    std::optional<ScriptedPeer> peer;
    // Handed to the scripted peer, which sets it on connection; tests that cancel wait for it so
    // that the peer's session has begun.
    std::shared_ptr<std::atomic<bool>> connected = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<base::ManualClock> clock = std::make_shared<base::ManualClock>();
    std::shared_ptr<platform::HeadlessAudioInput> input = test_support::dictation_microphone();
    ListenerFlags flags{std::make_shared<std::atomic<bool>>(false), std::make_shared<std::atomic<bool>>(false),
                        std::make_shared<std::atomic<bool>>(false)};
    std::optional<shell::headless::Harness> harness;
    SharedRecorder recorder;
    std::optional<Coordinator> coordinator;
    // Written on the thread that types and read by the test without the mutex, hence atomic.
    std::atomic<bool> injecting_seen{false};

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<base::Json> notch;  // guarded by mutex
    std::vector<std::string> typed;  // guarded by mutex
};

// Follows one dictation from the first press to the typed text. In toggle mode, which applies
// without a SetMode command, the second press stops it.
TEST_F(CoordinatorTest, a_toggled_dictation_records_transcribes_and_types_its_text) {
    peer.emplace(answering("hello world"));
    start(*peer);
    next_press();
    EXPECT_EQ(notch_types(1), std::vector<std::string>{"voice_recording"});
    EXPECT_TRUE(flags.voice_active->load());
    EXPECT_EQ(tooltip_after("Kelowyn - Recording..."), "Kelowyn - Recording...");
    ASSERT_TRUE(input->wait_for_plays(2));
    speak(4800);
    // Waiting for the partial text before the second press fixes the order of payloads; otherwise
    // the stop could overtake it.
    EXPECT_EQ(notch_payload(1), (base::Json{{"type", "voice_partial"}, {"text", "hel"}}));

    next_press();
    drain();
    EXPECT_EQ(notch_types(4), (std::vector<std::string>{"voice_recording", "voice_partial", "voice_transcribing",
                                                         "voice_done"}));
    EXPECT_EQ(typed, std::vector<std::string>{"hello world"});
    EXPECT_TRUE(injecting_seen);
    // The flag may be cleared a little after the last payload, so it is polled instead of read
    // once.
    EXPECT_TRUE(test_support::eventually([&] { return !flags.injecting->load(); })) << "typing ends with injecting cleared";
    EXPECT_FALSE(flags.voice_active->load());
    EXPECT_TRUE(flags.reset_keys->load());
    EXPECT_EQ(tooltip_after("Kelowyn"), "Kelowyn");
}

TEST_F(CoordinatorTest, runs_on_a_thread_named_voice_coordinator) {
    peer.emplace(std::vector<ScriptedPeer::Script>{});
    start(*peer);
    // The thread names itself once it runs; the system keeps the first 15 bytes.
    EXPECT_TRUE(test_support::eventually([] {
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
            std::ifstream comm(task.path() / "comm");
            std::string name;
            std::getline(comm, name);
            // Linux limits a thread name to 15 characters, so the 17 characters of
            // "voice-coordinator" are read back as "voice-coordinat". The expected text is cut the
            // same way.
            if (name == std::string("voice-coordinator").substr(0, 15)) return true;
        }
        return false;
    }));
}

// The presses come 20, 29 and 30 ms after the accepted one. The last is let through although only
// 1 ms separates it from an ignored press, so ignored presses must not restart the window.
TEST_F(CoordinatorTest, a_press_within_30_ms_of_the_last_accepted_one_is_ignored) {
    peer.emplace(answering(""));
    start(*peer);
    next_press();
    notch_types(1);
    clock->advance(20ms);
    press();
    clock->advance(9ms);
    press();
    // Only a press 30 ms after the accepted one stops the recording.
    clock->advance(1ms);
    press();
    drain();
    EXPECT_EQ(notch_types(3), (std::vector<std::string>{"voice_recording", "voice_transcribing", "voice_done"}));
    EXPECT_TRUE(typed.empty()) << "an empty text is not typed";
    EXPECT_FALSE(injecting_seen);
}

TEST_F(CoordinatorTest, in_push_to_talk_mode_the_release_stops_and_a_release_while_idle_does_nothing) {
    peer.emplace(answering("pushed"));
    start(*peer);
    send(command::SetMode{VoiceMode::PushToTalk});
    // Nothing is being recorded yet, so this release must pass without a payload; the exact list
    // at the end would show one.
    release();
    next_press();
    notch_types(1);
    // A second press while recording does not stop in this mode.
    next_press();
    // The release comes right after a press, with no time between them, so the filter must not
    // apply to releases.
    release();
    drain();
    EXPECT_EQ(notch_types(3), (std::vector<std::string>{"voice_recording", "voice_transcribing", "voice_done"}));
    EXPECT_EQ(typed, std::vector<std::string>{"pushed"});
}

TEST_F(CoordinatorTest, escape_while_recording_cancels_and_the_cancelled_result_is_dropped) {
    peer.emplace(answering("never typed", connected));
    start(*peer);
    next_press();
    notch_types(1);
    ASSERT_TRUE(test_support::eventually([&] { return connected->load(); }));
    // Capturing starts before the cancel is sent, since the log line may be written as soon as the
    // coordinator takes the command.
    testing::internal::CaptureStderr();
    send(command::Cancel{});
    drain();
    EXPECT_EQ(notch_types(2), (std::vector<std::string>{"voice_recording", "voice_cancelled"}));
    EXPECT_EQ(tooltip_after("Kelowyn"), "Kelowyn");
    EXPECT_FALSE(flags.voice_active->load());
    EXPECT_TRUE(flags.reset_keys->load());
    // The next dictation starts at once: the worker's late result of the cancelled one is dropped.
    next_press();
    // The third payload has to be the new recording: a result of the cancelled dictation that got
    // through would take its place. This recording is left running, and the fixture's destructor
    // stops it.
    EXPECT_EQ(notch_types(3).back(), "voice_recording");
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Voice: recording cancelled\n"), std::string::npos) << log;
    EXPECT_TRUE(typed.empty());
}

TEST_F(CoordinatorTest, a_result_of_another_session_is_dropped_and_the_dictation_goes_on) {
    peer.emplace(answering("current", connected));
    start(*peer);
    next_press();
    notch_types(1);
    // The peer waits for its one session: the dictation must reach it before it ends.
    ASSERT_TRUE(test_support::eventually([&] { return connected->load(); }));
    // Session 99 is not the running one. The channel keeps the order of sending, so when the
    // cancel's payload appears all three stale messages have been handled, and the exact list
    // proves that they had no effect.
    send(command::Transcribed{std::string("stale"), 99});
    send(command::Partial{"stale partial", 99});
    send(command::Recovering{99});
    send(command::Cancel{});
    drain();
    EXPECT_EQ(notch_types(2), (std::vector<std::string>{"voice_recording", "voice_cancelled"}));
    EXPECT_TRUE(typed.empty());
}

TEST_F(CoordinatorTest, a_transcription_error_is_shown_and_logged) {
    // The peer reads one message before it answers with the error, and no key is pressed to stop:
    // the error alone has to end the recording.
    peer.emplace([](PeerSession& session) {
        session.read();
        session.send_text(R"({"type":"error","message":"model missing"})");
    });
    start(*peer);
    testing::internal::CaptureStderr();
    next_press();
    notch_types(1);
    // The worker finished while recording: the recorder is stopped with the result.
    drain();
    EXPECT_EQ(notch_payload(1), (base::Json{{"type", "voice_error"}, {"message", "model missing"}}));
    EXPECT_EQ(tooltip_after("Kelowyn"), "Kelowyn");
    EXPECT_FALSE(flags.voice_active->load());
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("transcription error: model missing\n"), std::string::npos) << log;
}

TEST_F(CoordinatorTest, a_typing_failure_is_shown_and_logged) {
    peer.emplace(answering("text"));
    start(*peer, [](const std::string&) -> std::expected<void, std::string> {
        return std::unexpected(std::string("not trusted"));
    });
    testing::internal::CaptureStderr();
    next_press();
    notch_types(1);
    next_press();
    drain();
    // Indexes 0 and 1 are the recording and transcribing payloads, so the error takes the place
    // where "voice_done" would stand.
    EXPECT_EQ(notch_payload(2), (base::Json{{"type", "voice_error"}, {"message", "not trusted"}}));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("paste failed: not trusted\n"), std::string::npos) << log;
    EXPECT_TRUE(test_support::eventually([&] { return !flags.injecting->load(); })) << "typing ends with injecting cleared";
}

TEST_F(CoordinatorTest, a_main_thread_that_does_not_type_within_5_seconds_is_a_timeout) {
    peer.emplace(answering("late text"));
    std::promise<void> release_main;
    // A shared future can be copied, which the inject callback needs because std::function
    // requires a copyable target.
    auto released = release_main.get_future().share();
    // The main thread is let go however the test ends, so that the harness can stop.
    const std::unique_ptr<std::promise<void>, void (*)(std::promise<void>*)> let_go(
        &release_main, [](std::promise<void>* promise) { promise->set_value(); });
    auto typing = std::make_shared<std::atomic<bool>>(false);
    start(*peer, [released, typing](const std::string&) -> std::expected<void, std::string> {
        *typing = true;
        released.wait();
        return {};
    });
    next_press();
    notch_types(1);
    next_press();
    drain();
    notch_types(2);
    // Only when the callback has started is the main thread known to be stuck inside the typing,
    // and not merely late in reaching it.
    ASSERT_TRUE(test_support::eventually([&] { return typing->load(); }));
    // Time may move only once the coordinator sleeps towards this deadline. Moved earlier, the
    // wait would start from the later time and still have its full length ahead, so the timeout
    // would never come.
    ASSERT_TRUE(clock->await_sleeper(clock->steady_now() + typing_wait));
    clock->advance(typing_wait);
    EXPECT_EQ(notch_payload(2), (base::Json{{"type", "voice_error"}, {"message", "paste injection timeout"}}));
    EXPECT_TRUE(test_support::eventually([&] { return !flags.injecting->load(); })) << "typing ends with injecting cleared";
}

// The cap has to count from the start of the recording. If each message restarted it, the steady
// stream in this test would put it off forever.
TEST_F(CoordinatorTest, a_recording_never_stopped_is_stopped_180_seconds_after_it_started_and_typed) {
    peer.emplace(answering("capped"));
    start(*peer);
    next_press();
    notch_types(1);
    ASSERT_TRUE(input->wait_for_plays(2));
    const auto started = clock->steady_now();
    testing::internal::CaptureStderr();
    // Messages keep coming; the cap still falls due.
    for (int second = 0; second < 180; ++second) {
        // The mode is already Toggle, so the command changes nothing and serves only to wake the
        // coordinator.
        send(command::SetMode{VoiceMode::Toggle});
        // The coordinator must be asleep again, one second ahead, before time moves; 180 such
        // steps of 1 s reach the cap exactly. Skipping this wait could let a step pass unnoticed.
        ASSERT_TRUE(clock->await_sleeper(clock->steady_now() + 1s)) << second;
        clock->advance(1s);
    }
    drain();
    EXPECT_EQ(notch_types(3), (std::vector<std::string>{"voice_recording", "voice_transcribing", "voice_done"}));
    EXPECT_EQ(typed, std::vector<std::string>{"capped"});
    EXPECT_GE(clock->steady_now() - started, max_recording);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Voice: max recording duration reached (180s)\n"), std::string::npos);
}

TEST_F(CoordinatorTest, a_press_queued_when_the_cap_falls_due_waits_until_the_cap_has_stopped_the_recording) {
    peer.emplace(answering("capped"));
    start(*peer);
    // The main thread is held, so the coordinator stays in the tooltip update that
    // follows "voice_recording" while the cap falls due and a press queues up. It is let
    // go however the test ends, so that the harness can stop.
    struct MainThreadHold {
        std::promise<void> promise;
        // Takes its future from the promise, so it has to be declared after it.
        std::shared_future<void> released = promise.get_future().share();
        bool let_go = false;
        void release() {
            // A promise can be set only once and throws the second time. The exchange lets both
            // the test and the destructor call release().
            if (!std::exchange(let_go, true)) promise.set_value();
        }
        ~MainThreadHold() { release(); }
    } hold;
    // Queued before the press, so the main thread is already taken when the coordinator asks for
    // the tooltip. The lambda keeps its own copy of the future and does not refer to the hold.
    ASSERT_TRUE(harness->app().run_on_main_thread([released = hold.released] { released.wait(); }));
    testing::internal::CaptureStderr();
    next_press();
    notch_types(1);
    ASSERT_TRUE(input->wait_for_plays(2));
    // One jump makes the cap due while the coordinator is stuck. The press that follows is far
    // beyond the 30 ms filter, so the filter cannot be what holds it back.
    clock->advance(max_recording);
    press();
    hold.release();
    drain();
    EXPECT_EQ(notch_types(3), (std::vector<std::string>{"voice_recording", "voice_transcribing", "voice_done"}));
    EXPECT_EQ(typed, std::vector<std::string>{"capped"});
    const std::string log = testing::internal::GetCapturedStderr();
    // A stop by the press would give the same three payloads and the same text; only this line
    // shows that the cap did it.
    EXPECT_NE(log.find("Voice: max recording duration reached (180s)\n"), std::string::npos) << log;
}

// Without a limit on the samples sent, the audio in flight would push the recording past the
// allowed length, so the text typed here depends on the surplus being dropped.
TEST_F(CoordinatorTest, the_caps_own_stop_types_the_text_although_audio_in_flight_goes_past_180_seconds) {
    peer.emplace(answering("capped at the limit"));
    start(*peer);
    next_press();
    notch_types(1);
    ASSERT_TRUE(input->wait_for_plays(2));
    // 180 seconds of speech, and a tenth of a second still in flight when the cap falls due.
    for (int second = 0; second < 180; ++second) speak(16000);
    // At 16000 samples a second the loop gives 2,880,000 samples, and this adds 1600 beyond them.
    speak(1600);
    for (int second = 0; second < 180; ++second) {
        ASSERT_TRUE(clock->await_sleeper(clock->steady_now() + 1s)) << second;
        clock->advance(1s);
    }
    drain();
    // Speech brings a partial text here, so the last payload is the fourth, not the third as in
    // the silent recordings above.
    EXPECT_EQ(notch_types(4).back(), "voice_done") << notch_payload(3).dump();
    EXPECT_EQ(typed, std::vector<std::string>{"capped at the limit"});
    std::size_t sent = 0;
    // Audio travels in binary frames with two bytes a sample, so half the byte count is the number
    // of samples; text frames carry no audio and are skipped.
    for (const auto& frame : peer->received()) {
        if (!frame.text) sent += frame.data.size() / 2;
    }
    EXPECT_EQ(sent, transcribe::recording_limit_samples);
}

TEST_F(CoordinatorTest, a_shutdown_while_recording_stops_the_recorder_and_leaves_notch_and_tooltip_alone) {
    peer.emplace(answering("lost"));
    start(*peer);
    next_press();
    notch_types(1);
    ASSERT_EQ(tooltip_after("Kelowyn - Recording..."), "Kelowyn - Recording...");
    // Shutdown waits for the recorder, which waits for the clock, so it needs its own thread while
    // this one moves time.
    std::thread stopping([this] { coordinator->shutdown(); });
    const bool drained = test_support::let_recorder_drain(*clock);
    // Should the recorder's stop never be seen waiting, time jumps so that it cannot keep
    // the shutdown, and with it this test, waiting forever.
    if (!drained) clock->advance(std::chrono::hours(1));
    // The join comes before the assertion: a failed ASSERT returns at once, and destroying a
    // thread that is still joinable ends the whole program.
    stopping.join();
    ASSERT_TRUE(drained) << "the recorder's stop never waited for its last audio";
    EXPECT_EQ(tooltip(), "Kelowyn - Recording...") << "the tooltip keeps the recording text";
    EXPECT_FALSE(flags.voice_active->load());
    EXPECT_EQ(notch_types(1).size(), 1u) << "no payload at shutdown";
    // The coordinator no longer receives, so the send is refused. The fixture's destructor calls
    // shutdown() again after this test, so a repeated call has to be harmless.
    EXPECT_FALSE(coordinator->sender().send(command::Hotkey{true}));
}

}  // namespace
}  // namespace voice::coordinator
