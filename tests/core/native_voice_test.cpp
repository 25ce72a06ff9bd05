// Native dictation end to end on the headless platform: keys pressed on the keyboard
// stand-in, audio fed to the microphone stand-in, a scripted speech-stream peer on a
// loopback port answering, and the text typed through the clipboard and keystroke
// stand-ins. Time of the coordinator and the recorder is on a manual clock.

#include "lib/native_voice.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "lib/commands.hpp"
#include "notch/notch.hpp"
#include "process/port.hpp"
#include "process/process.hpp"
#include "shell/harness.hpp"
#include "support/headless_desktop.hpp"
#include "support/microphone.hpp"
#include "support/tray.hpp"
#include "support/process_fixtures.hpp"
#include "voice/scripted_peer.hpp"

namespace {

using namespace std::chrono_literals;
using platform::Key;
using voice::bridge::testing::answering;
using voice::bridge::testing::PeerSession;
using voice::bridge::testing::ScriptedPeer;

class NativeDictation : public testing::Test, protected test_support::HeadlessDesktop {
protected:
    ~NativeDictation() override {
        if (harness) {
            auto stopping = harness->invoke_async("main", "shutdown_native_voice", base::Json::object());
            // A recording still running is stopped; the recorder's drain waits on the clock.
            test_support::finish_shutdown(stopping, *clock);
            harness.reset();
        }
        keyboard->end_listening();
    }

    void launch(std::vector<ScriptedPeer::Script> scripts, const std::string& mode = "toggle") {
        peer.emplace(std::move(scripts));
        launch_on(peer->port(), mode);
    }

    // The pipeline with its speech stream on `port`.
    void launch_on(std::uint16_t port, const std::string& mode = "toggle") {
        shell::Builder builder;
        builder.manage(std::make_shared<escape_priority::EscapePriority>());
        builder.manage(std::make_shared<lib::NativeVoiceState>(lib::NativeVoiceSettings{port, clock}));
        builder.manage(std::make_shared<notch::NotchState>());
        builder.invoke_handler(lib::invoke_handler);
        harness.emplace(std::move(builder));
        test_support::create_main_tray(*harness);
        ASSERT_EQ(harness->invoke("main", "init_native_voice", base::Json{{"shortcut", "Ctrl+Shift+K"}, {"mode", mode}}),
                  shell::Reply(base::Json(nullptr)));
        ASSERT_TRUE(keyboard->wait_for_installs(1));
    }

    // The hotkey goes down: Control, Shift, then K. The press filter's 30 ms pass first.
    void hotkey_down() {
        clock->advance(30ms);
        keyboard->press(Key::ControlLeft);
        keyboard->press(Key::ShiftLeft);
        keyboard->press(Key::KeyK);
    }
    void hotkey_up() {
        keyboard->release(Key::KeyK);
        keyboard->release(Key::ShiftLeft);
        keyboard->release(Key::ControlLeft);
    }

    // Toggle mode: the hotkey let go and pressed again stops the recording, whose drain
    // then passes.
    void stop_by_pressing_again() {
        hotkey_up();
        hotkey_down();
        drain();
    }

    void speak(std::size_t samples) { test_support::speak(*input, samples); }

    void drain() { ASSERT_TRUE(test_support::let_recorder_drain(*clock)); }

    // The notch payload types seen so far, once `type` is among them.
    std::vector<std::string> notch_until(const std::string& type) {
        std::vector<std::string> types;
        test_support::eventually(
            [&] {
                types.clear();
                for (const auto& emitted : harness->emits()) {
                    if (emitted.event == "notch:update" && emitted.target == "notch") {
                        types.push_back(emitted.payload.at("type").get<std::string>());
                    }
                }
                return std::ranges::find(types, type) != types.end();
            },
            30s);
        return types;
    }

    std::optional<std::string> tooltip() { return harness->runtime().tray("main")->tooltip; }

    std::shared_ptr<base::ManualClock> clock = std::make_shared<base::ManualClock>();
    std::optional<ScriptedPeer> peer;  // outlives the pipeline, which the fixture shuts down first
    std::optional<shell::headless::Harness> harness;
};

TEST_F(NativeDictation, keys_pressed_and_audio_spoken_end_as_text_typed_into_the_focused_application) {
    launch({answering("Grüße aus Zürich 👋")});
    hotkey_down();
    EXPECT_EQ(notch_until("voice_recording"), std::vector<std::string>{"voice_recording"});
    EXPECT_TRUE(test_support::eventually([&] { return tooltip() == "Kelowyn - Recording..."; }));
    ASSERT_TRUE(input->wait_for_plays(2));
    speak(4800);
    notch_until("voice_partial");
    // Toggle mode: releasing does not stop; the next press of the hotkey does.
    stop_by_pressing_again();
    EXPECT_EQ(notch_until("voice_done"),
              (std::vector<std::string>{"voice_recording", "voice_partial", "voice_transcribing", "voice_done"}));
    EXPECT_EQ(keystrokes->typed(), std::vector<std::string>{"Grüße aus Zürich 👋"});
    EXPECT_EQ(clipboard->text(), "Grüße aus Zürich 👋");
    EXPECT_EQ(tooltip(), "Kelowyn");
    // The peer got the recording as 16-bit frames, 480 samples each.
    hotkey_up();
    ASSERT_TRUE(harness->invoke("main", "shutdown_native_voice"));
    std::size_t samples = 0;
    for (const auto& frame : peer->received()) {
        if (!frame.text) samples += frame.data.size() / 2;
    }
    EXPECT_EQ(samples, 4800u);
}

// The speech stream answered by the stand-in sidecar on the real Bun runtime, whose texts
// count the samples it received.
TEST_F(NativeDictation, a_dictation_reaches_the_sidecar_on_the_real_runtime_and_its_final_text_is_typed) {
#ifndef KELO_BUN_RUNTIME
    GTEST_SKIP() << "built without the Bun runtime (-DKELO_BUN_RUNTIME=OFF)";
#else
    const std::uint16_t port = test_support::free_port();
    process::SpawnOptions options;
    options.program = KELO_BUN_RUNTIME;
    options.args = {"run", KELO_STAND_IN_SIDECAR};
    options.env = {{"KELO_WS_PORT", std::to_string(port)}};
    auto sidecar = process::Child::spawn(options);
    ASSERT_TRUE(sidecar.has_value()) << sidecar.error().text();
    const pid_t group = sidecar->pid();
    // The sidecar ends with its standard input, which goes with its handle; its group is
    // killed should it not.
    struct Ending {
        std::optional<process::Child>& child;
        pid_t group;
        ~Ending() {
            child.reset();
            if (!process::wait_for_group_exit(group, 5s)) ::kill(-group, SIGKILL);
        }
    };
    std::optional<process::Child> held(std::move(*sidecar));
    Ending ending{held, group};
    ASSERT_TRUE(test_support::eventually([&] { return process::is_port_in_use(port); }, 60s))
        << "the stand-in sidecar never listened";

    launch_on(port);
    hotkey_down();
    notch_until("voice_recording");
    ASSERT_TRUE(input->wait_for_plays(2));
    speak(4800);
    notch_until("voice_partial");
    stop_by_pressing_again();
    notch_until("voice_done");
    EXPECT_EQ(keystrokes->typed(), std::vector<std::string>{"heard 4800 samples"});
    EXPECT_EQ(tooltip(), "Kelowyn");
    hotkey_up();
    ASSERT_TRUE(harness->invoke("main", "shutdown_native_voice"));
#endif
}

TEST_F(NativeDictation, a_dropped_stream_is_replayed_once_from_the_recording) {
    launch({[](PeerSession& session) {
                session.read();
                session.close();  // the live attempt fails, and may be retried
            },
            answering("replayed text")});
    hotkey_down();
    notch_until("voice_recording");
    ASSERT_TRUE(input->wait_for_plays(2));
    speak(9600);
    notch_until("voice_recovering");
    stop_by_pressing_again();
    EXPECT_EQ(notch_until("voice_done"), (std::vector<std::string>{"voice_recording", "voice_recovering",
                                                                     "voice_transcribing", "voice_partial",
                                                                     "voice_done"}));
    EXPECT_EQ(keystrokes->typed(), std::vector<std::string>{"replayed text"});
}

TEST_F(NativeDictation, escape_cancels_a_recording_and_nothing_is_typed) {
    auto connected = std::make_shared<std::atomic<bool>>(false);
    launch({answering("never typed", connected)}, "push-to-talk");
    hotkey_down();
    notch_until("voice_recording");
    // The peer waits for its one session: the dictation reaches it before it ends.
    ASSERT_TRUE(test_support::eventually([&] { return connected->load(); }));
    keyboard->tap(Key::Escape);
    drain();
    EXPECT_EQ(notch_until("voice_cancelled"), (std::vector<std::string>{"voice_recording", "voice_cancelled"}));
    EXPECT_TRUE(test_support::eventually([&] { return tooltip() == "Kelowyn"; }));
    // In push-to-talk mode the release of a cancelled dictation stops nothing.
    hotkey_up();
    EXPECT_TRUE(keystrokes->typed().empty());
}

TEST_F(NativeDictation, a_shortcut_the_grammar_refuses_leaves_the_running_pipeline_untouched) {
    launch({answering("still here")});
    EXPECT_EQ(harness->invoke("main", "init_native_voice", base::Json{{"shortcut", "Ctrl+Foo"}, {"mode", "toggle"}}),
              shell::Reply(std::unexpected(std::string("unknown key: foo"))));
    EXPECT_EQ(harness->invoke("main", "update_voice_hotkey", base::Json{{"shortcut", ""}}),
              shell::Reply(std::unexpected(std::string("empty shortcut"))));
    hotkey_down();
    EXPECT_EQ(notch_until("voice_recording"), std::vector<std::string>{"voice_recording"});
    stop_by_pressing_again();
    notch_until("voice_done");
    EXPECT_EQ(keystrokes->typed(), std::vector<std::string>{"still here"});
}

TEST_F(NativeDictation, a_second_init_replaces_the_pipeline_and_reuses_the_live_listener) {
    launch({answering("second")});
    testing::internal::CaptureStderr();
    ASSERT_TRUE(harness->invoke("main", "init_native_voice", base::Json{{"shortcut", "rightalt"}, {"mode", "Push-To-Talk"}}));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Native voice input initialized: shortcut=rightalt, mode=Push-To-Talk\n"), std::string::npos);
    EXPECT_EQ(keyboard->listening(), 1u) << "the listener was kept";
    EXPECT_EQ(input->streams_alive(), 1u) << "one recorder";
    // The new hotkey is live, and the mode text that is not exactly push-to-talk toggles.
    clock->advance(30ms);
    keyboard->press(Key::AltRight);
    notch_until("voice_recording");
    keyboard->release(Key::AltRight);
    clock->advance(30ms);
    keyboard->press(Key::AltRight);
    drain();
    EXPECT_EQ(notch_until("voice_done"), (std::vector<std::string>{"voice_recording", "voice_transcribing",
                                                                     "voice_done"}));
}

TEST(NativeVoiceCommands, mode_and_hotkey_updates_without_a_pipeline_succeed_silently) {
    shell::Builder builder;
    builder.manage(std::make_shared<lib::NativeVoiceState>());
    builder.invoke_handler(lib::invoke_handler);
    shell::headless::Harness harness(std::move(builder));
    testing::internal::CaptureStderr();
    EXPECT_EQ(harness.invoke("main", "update_voice_mode", base::Json{{"mode", "push-to-talk"}}),
              shell::Reply(base::Json(nullptr)));
    EXPECT_EQ(harness.invoke("main", "update_voice_hotkey", base::Json{{"shortcut", "fn"}}),
              shell::Reply(base::Json(nullptr)));
    EXPECT_EQ(harness.invoke("main", "shutdown_native_voice"), shell::Reply(base::Json(nullptr)));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Native voice input shutdown\n");
}

}  // namespace
