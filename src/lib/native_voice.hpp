#pragma once
// The commands that switch native dictation on and off and configure it: the pipeline of
// hotkey listener, recorder, speech-stream bridge and voice coordinator, kept in
// NativeVoiceState. All four run on the main thread.

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/clock.hpp"
#include "shell/shell.hpp"
#include "voice/coordinator/coordinator.hpp"
#include "voice/hotkey/listener.hpp"

namespace lib {

// What native dictation is built with.
struct NativeVoiceSettings {
    std::uint16_t speech_port = 19720;  // the sidecar's speech stream
    // Times the coordinator and the recorder's waits. Outlives every recorder made.
    std::shared_ptr<const base::Clock> clock = base::Clock::shared_system();
};

// The parts of native dictation, each slot behind a mutex of its own; no two are ever
// held at once.
struct NativeVoiceState {
    using Settings = NativeVoiceSettings;
    explicit NativeVoiceState(Settings made_with = {}) : settings(std::move(made_with)) {}

    template <class T>
    struct Slot {
        std::mutex mutex;
        std::optional<T> value;  // guarded by mutex
    };

    const Settings settings;
    Slot<voice::coordinator::Coordinator> coordinator;
    Slot<voice::hotkey::HotkeyListener> listener;  // kept across shutdowns while alive
    Slot<voice::coordinator::SharedRecorder> recorder;
};

// Builds the pipeline anew (a listener that is still alive is kept) and starts reporting
// the hotkey `shortcut` in `mode` ("push-to-talk" or toggle). Fails with the shortcut
// grammar's text (nothing changed) or the recorder's (native dictation is then off).
[[nodiscard]] std::expected<void, std::string> init_native_voice(const shell::App& app,
                                                                 const std::shared_ptr<NativeVoiceState>& state,
                                                                 const std::string& shortcut, const std::string& mode);
// Pauses the listener and drops the coordinator and the recorder.
void shutdown_native_voice(const std::shared_ptr<NativeVoiceState>& state);
// Tells a running coordinator the new mode; without one nothing happens.
void update_voice_mode(const std::shared_ptr<NativeVoiceState>& state, const std::string& mode);
// Gives a listener the new hotkey; fails with the grammar's text.
[[nodiscard]] std::expected<void, std::string> update_voice_hotkey(const std::shared_ptr<NativeVoiceState>& state,
                                                                   const std::string& shortcut);

}  // namespace lib
