#pragma once
// The voice coordinator: the state machine of native dictation. Its thread,
// "voice-coordinator", takes every event of a dictation from one channel (hotkey edges and
// Escape from the hotkey listener, partial text, the recovery notice and the final result
// from the transcription worker, mode changes from the voice commands, its own shutdown),
// starts and stops the recorder, starts one transcription worker per dictation, stops a
// recording after 180 seconds, shows the progress in the notch overlay and the tray
// tooltip, and has the final text typed on the main thread. It keeps the listener's flags
// `voice_active`, `reset_keys` and `injecting` up to date.
//
// Every decision is taken on the coordinator thread, one message at a time.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "audio/recorder.hpp"
#include "base/clock.hpp"
#include "base/json.hpp"
#include "shell/shell.hpp"
#include "voice/bridge/sidecar_bridge.hpp"
#include "voice/coordinator/command.hpp"

namespace voice::coordinator {

// The recorder shared by the voice commands and the coordinator. The coordinator holds
// the mutex for one start or stop at a time.
struct LockedRecorder {
    explicit LockedRecorder(audio::recorder::AudioRecorder made) : recorder(std::move(made)) {}
    std::mutex mutex;
    audio::recorder::AudioRecorder recorder;  // guarded by mutex
};
using SharedRecorder = std::shared_ptr<LockedRecorder>;

using Flag = std::shared_ptr<std::atomic<bool>>;

// The hotkey listener's flags that the coordinator writes.
struct ListenerFlags {
    Flag voice_active;  // a dictation records or transcribes
    Flag reset_keys;    // the listener must forget the keys it believes held
    Flag injecting;     // text is being typed; the listener ignores key events
};

// What the coordinator reaches beyond the voice input; the application wires them.
struct Outlets {
    // Shows a voice payload in the notch overlay. Any thread.
    std::function<void(const shell::App&, base::Json)> update_notch;
    // Puts a text on the clipboard and types it. Called on the main thread.
    std::function<std::expected<void, std::string>(const std::string&)> inject_text;
    // Times the press filter, the 180-second cap and the wait for the typing.
    std::shared_ptr<const base::Clock> clock = base::Clock::shared_system();
};

// A recording is stopped this long after it started.
inline constexpr std::chrono::seconds max_recording{180};
// Presses closer than this to the last accepted press are ignored.
inline constexpr std::chrono::milliseconds press_filter{30};
// The longest wait for the main thread to type a text.
inline constexpr std::chrono::seconds typing_wait{5};

// The handle kept by the voice commands. Dropping it shuts the coordinator down.
class Coordinator {
public:
    // Makes the channel and starts "voice-coordinator" (fatal, "failed to spawn voice
    // coordinator", when it cannot start). The loop starts in Idle and Toggle mode.
    [[nodiscard]] static Coordinator create(shell::App app, SharedRecorder recorder,
                                            std::shared_ptr<const bridge::SidecarBridge> bridge, ListenerFlags flags,
                                            Outlets outlets);

    // A moved-from handle shuts nothing down.
    Coordinator(Coordinator&& other) noexcept
        : m_sender(std::exchange(other.m_sender, std::nullopt)), m_thread(std::exchange(other.m_thread, std::nullopt)) {}
    Coordinator& operator=(Coordinator&& other) = delete;
    ~Coordinator();

    // A sending end of the channel, for the listener and the voice commands.
    const CommandSender& sender() const { return *m_sender; }

    // Sends Shutdown and waits for the thread to end; a later call only sends (and the
    // send fails silently). Blocks for as long as the message being handled takes: at
    // most the typing wait and a recorder stop.
    void shutdown();

private:
    Coordinator(CommandSender sender, std::thread thread) : m_sender(std::move(sender)), m_thread(std::move(thread)) {}

    std::optional<CommandSender> m_sender;  // none once moved from
    std::optional<std::thread> m_thread;    // none once joined
};

// Sends {"type": type} to the notch overlay, with "message" when one is given.
void emit_notch(const shell::App& app, const Outlets& outlets, std::string_view type,
                std::optional<std::string> message = std::nullopt);

// Sets the tooltip of the tray icon "main": "Kelowyn - Recording..." while recording, else
// "Kelowyn". A missing icon is no error; a failed update gives the tray's error text.
[[nodiscard]] std::expected<void, std::string> set_tray_recording(const shell::App& app, bool recording);
// Like set_tray_recording, and a failed update is ignored too.
void update_tray(const shell::App& app, bool recording);

// Stops the recorder and discards the recording; the recorder's error text on failure.
[[nodiscard]] std::expected<void, std::string> stop_audio(LockedRecorder& recorder);

}  // namespace voice::coordinator
