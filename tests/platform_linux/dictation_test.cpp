// A whole dictation on the Linux services: the hotkey held on an Xvfb keyboard starts and
// stops it, speech from a PulseAudio pipe source reaches a loopback speech-stream peer,
// and the peer's final text is typed into a window of the test.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include <gtest/gtest.h>

#include <cstdlib>

#include "audio/recorder.hpp"
#include "base/clock.hpp"
#include "escape_priority/escape_priority.hpp"
#include "lib/clipboard_commands.hpp"
#include "platform/linux/pulse_audio_input.hpp"
#include "platform/linux/x11_keyboard_listener.hpp"
#include "platform/linux/x11_keystrokes.hpp"
#include "platform_linux/servers.hpp"
#include "shell/harness.hpp"
#include "support/process_fixtures.hpp"
#include "voice/coordinator/coordinator.hpp"
#include "voice/hotkey/listener.hpp"
#include "voice/scripted_peer.hpp"

// Last: X defines KeyPress and KeyRelease as macros, which the headers above use as names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "platform_linux/test_window.hpp"

namespace {

using voice::bridge::testing::PeerSession;
using voice::bridge::testing::ScriptedPeer;

const std::string final_text = "Write the report for tomorrow.";

// Hands every event on, and notes that one came (the test knows the listener listens), and
// when listening began and ended.
class HeardListener final : public platform::KeyboardListener {
public:
    explicit HeardListener(std::shared_ptr<platform::KeyboardListener> inner) : m_inner(std::move(inner)) {}
    std::string_view short_name() const override { return m_inner->short_name(); }
    std::expected<void, std::string> listen(platform::InputCallback callback) override {
        started = true;
        auto listened = m_inner->listen([this, callback = std::move(callback)](const platform::InputEvent& event) {
            heard = true;
            callback(event);
        });
        ended = true;
        return listened;
    }
    std::atomic<bool> heard{false};
    std::atomic<bool> started{false};
    std::atomic<bool> ended{false};

private:
    std::shared_ptr<platform::KeyboardListener> m_inner;
};

// What the speech-stream peer heard of the audio.
struct PeerAudio {
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t samples = 0;  // guarded by mutex
    double energy = 0;        // guarded by mutex
};

std::vector<std::int16_t> speech_samples(const test_support::TempDir& dir) {
    std::vector<std::int16_t> speech;
    const std::string command = "espeak-ng -v en -s 160 --stdout 'write the report for tomorrow' > " +
                                (dir / "speech.wav").string() + " 2>/dev/null";
    if (test_support::find_program("espeak-ng") && std::system(command.c_str()) == 0) {
        const std::string wav = test_support::read_file(dir / "speech.wav");
        if (wav.size() > 44) {
            speech.resize((wav.size() - 44) / 2);
            std::memcpy(speech.data(), wav.data() + 44, speech.size() * 2);
            return speech;
        }
    }
    // Without espeak-ng: two seconds of a tone at the same rate.
    speech.resize(44100);
    for (std::size_t i = 0; i < speech.size(); ++i)
        speech[i] = static_cast<std::int16_t>(8000 * std::sin(2 * 3.14159265 * 440 * static_cast<double>(i) / 22050));
    return speech;
}

TEST(LinuxDictation, a_dictation_spoken_into_the_microphone_is_typed_into_the_focused_window) {
    test_support::VirtualDisplay display;
    if (!display.running()) GTEST_SKIP() << "no Xvfb server could be started (scripts/install-deps)";
    test_support::SoundServer sound{"s16le", 22050, 1};
    if (!sound.running()) GTEST_SKIP() << "no PulseAudio server could be started (scripts/install-deps)";
    test_support::TempDir dir;
    const auto speech = speech_samples(dir);

    test_support::TestWindow window(display.name());
    ASSERT_TRUE(window.open());
    Display* keyboard = XOpenDisplay(display.name().c_str());
    ASSERT_TRUE(keyboard);
    // libXext sets up the state all X extensions share on first use, without a lock; that
    // first use is here, before the listener's thread asks for RECORD. When both came at
    // once, one thread's set-up was lost, and the sanitizer build saw it leak.
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    ASSERT_TRUE(XTestQueryExtension(keyboard, &event_base, &error_base, &major, &minor));
    auto key = [&](KeySym keysym, bool down) {
        XTestFakeKeyEvent(keyboard, XKeysymToKeycode(keyboard, keysym), down ? True : False, CurrentTime);
        XSync(keyboard, False);
    };
    auto hotkey = [&] {
        for (KeySym k : {XK_Control_L, XK_Shift_L, XK_k}) key(k, true);
        for (KeySym k : {XK_k, XK_Shift_L, XK_Control_L}) key(k, false);
    };

    auto x_listener = std::make_shared<platform::x11::XRecordKeyboardListener>(display.name());
    auto listener = std::make_shared<HeardListener>(x_listener);
    platform::set_audio_input(std::make_shared<platform::pulse::PulseAudioInput>());
    platform::set_keystrokes(std::make_shared<platform::x11::XTestKeystrokes>(display.name()));
    platform::set_keyboard_listener(listener);
    // Listening ends before the display does, also when the test fails early: the hotkey
    // listener's thread is detached, and its connections would find the display gone.
    struct ListeningEnd {
        platform::x11::XRecordKeyboardListener& x_listener;
        HeardListener& listener;
        ~ListeningEnd() {
            x_listener.stop();
            if (listener.started) {
                EXPECT_TRUE(test_support::eventually([&] { return listener.ended.load(); }, std::chrono::seconds(20)));
            }
        }
    } listening_end{*x_listener, *listener};

    auto audio = std::make_shared<PeerAudio>();
    ScriptedPeer peer([audio](PeerSession& session) {
        session.read();  // start
        session.send_text(R"({"type":"ready"})");
        for (auto frame = session.read(); frame; frame = session.read()) {
            if (frame->text && frame->data == R"({"type":"finish"})") break;
            if (frame->text) continue;
            std::lock_guard lock(audio->mutex);
            for (std::size_t i = 0; i + 2 <= frame->data.size(); i += 2) {
                std::int16_t sample;
                std::memcpy(&sample, frame->data.data() + i, 2);
                audio->energy += static_cast<double>(sample) * sample;
                ++audio->samples;
            }
            audio->changed.notify_all();
        }
        session.send_text(base::Json{{"type", "final"}, {"text", final_text}}.dump());
    });

    // A test that fails before the coordinator has spoken to the peer lets the peer's
    // accept go, so that the peer can end.
    struct PeerRelease {
        std::uint16_t port;
        ~PeerRelease() {
            if (!testing::Test::HasFatalFailure()) return;
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(port);
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            (void)::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
            ::close(fd);
        }
    } peer_release{peer.port()};

    std::mutex notch_mutex;
    std::vector<std::string> notch;  // guarded by notch_mutex
    auto notch_has = [&](const std::string& type) {
        std::lock_guard lock(notch_mutex);
        return std::find(notch.begin(), notch.end(), type) != notch.end();
    };
    {
        shell::headless::Harness harness{shell::Builder{}};
        auto recorder = audio::recorder::AudioRecorder::create();
        ASSERT_TRUE(recorder) << recorder.error();
        auto hotkeys = voice::hotkey::HotkeyListener::create(std::make_shared<escape_priority::EscapePriority>());
        voice::coordinator::Outlets outlets;
        outlets.update_notch = [&](const shell::App&, base::Json payload) {
            std::lock_guard lock(notch_mutex);
            notch.push_back(payload.at("type").get<std::string>());
        };
        outlets.inject_text = lib::inject_text_via_clipboard;
        // The coordinator ignores a press within 30 ms of the last one it took (its start
        // counts as one); its clock lets the test step past that without waiting.
        auto clock = std::make_shared<base::ManualClock>();
        outlets.clock = clock;
        auto coordinator = voice::coordinator::Coordinator::create(
            harness.app(), std::make_shared<voice::coordinator::LockedRecorder>(std::move(*recorder)),
            std::make_shared<const voice::bridge::SidecarBridge>(peer.url()),
            {hotkeys.voice_active(), hotkeys.reset_keys(), hotkeys.injecting()}, std::move(outlets));
        const auto shortcut = voice::hotkey::parse_shortcut("Ctrl+Shift+K");
        ASSERT_TRUE(shortcut);
        hotkeys.activate(coordinator.sender(), *shortcut);

        // The listener listens once a lone Shift is heard.
        ASSERT_TRUE(test_support::eventually([&] {
            key(XK_Shift_L, true);
            key(XK_Shift_L, false);
            return listener->heard.load();
        }, std::chrono::seconds(20)));

        clock->advance(voice::coordinator::press_filter);
        hotkey();
        ASSERT_TRUE(test_support::eventually([&] { return notch_has("voice_recording"); }, std::chrono::seconds(20)));
        ASSERT_TRUE(sound.feed(speech.data(), speech.size() * 2));
        {
            // Most of the speech, at 16 kHz, reaches the peer while the hotkey is up.
            std::unique_lock lock(audio->mutex);
            const std::size_t expected = speech.size() * 16000 / 22050 * 9 / 10;
            ASSERT_TRUE(audio->changed.wait_for(lock, std::chrono::seconds(30), [&] { return audio->samples >= expected; }))
                << audio->samples << " of " << expected << " samples";
        }
        clock->advance(voice::coordinator::press_filter);
        hotkey();
        EXPECT_TRUE(test_support::eventually([&] { return window.text() == final_text; }, std::chrono::seconds(30)))
            << "typed: " << window.text();
        // The text is typed before the overlay hears that the dictation is done.
        EXPECT_TRUE(test_support::eventually([&] { return notch_has("voice_done"); }));
        coordinator.shutdown();
        hotkeys.deactivate();
    }
    {
        std::lock_guard lock(audio->mutex);
        EXPECT_GT(std::sqrt(audio->energy / static_cast<double>(audio->samples)), 300.0) << "the peer heard silence";
    }
    XCloseDisplay(keyboard);
    platform::set_audio_input(nullptr);
    platform::set_keystrokes(nullptr);
    platform::set_keyboard_listener(nullptr);
}

}  // namespace
