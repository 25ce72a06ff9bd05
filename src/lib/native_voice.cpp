#include "lib/native_voice.hpp"

#include "base/log.hpp"
#include "escape_priority/escape_priority.hpp"
#include "lib/clipboard_commands.hpp"
#include "notch/notch.hpp"

namespace lib {

using voice::coordinator::Coordinator;
using voice::coordinator::voice_mode_from_text;
namespace command = voice::coordinator::command;

namespace {

// Shuts the coordinator down and drops it, then drops the recorder. The coordinator has
// ended by then, so that drop is the recorder's last hold and its worker ends with it.
void end_coordinator_and_recorder(NativeVoiceState& state) {
    {
        std::lock_guard lock(state.coordinator.mutex);
        if (state.coordinator.value) state.coordinator.value->shutdown();
        state.coordinator.value.reset();
    }
    std::lock_guard lock(state.recorder.mutex);
    state.recorder.value.reset();
}

}  // namespace

std::expected<void, std::string> init_native_voice(const shell::App& app, const std::shared_ptr<NativeVoiceState>& state,
                                                   const std::string& shortcut, const std::string& mode) {
    auto hotkey = voice::hotkey::parse_shortcut(shortcut);
    if (!hotkey) return std::unexpected(hotkey.error());

    // The old recorder's worker ends before a new recorder opens the device.
    end_coordinator_and_recorder(*state);
    voice::coordinator::ListenerFlags flags;
    {
        std::lock_guard lock(state->listener.mutex);
        auto& listener = state->listener.value;
        if (!listener || !listener->alive()->load()) {
            listener.emplace(voice::hotkey::HotkeyListener::create(app.state<escape_priority::EscapePriority>()));
        }
        flags = {listener->voice_active(), listener->reset_keys(), listener->injecting()};
    }

    auto bridge = std::make_shared<const voice::bridge::SidecarBridge>(
        voice::bridge::SidecarBridge::speech_stream_url(state->settings.speech_port));
    auto made = audio::recorder::AudioRecorder::create(*state->settings.clock);
    if (!made) return std::unexpected(made.error());
    auto recorder = std::make_shared<voice::coordinator::LockedRecorder>(std::move(*made));

    voice::coordinator::Outlets outlets;
    outlets.update_notch = notch::update_notch;
    outlets.inject_text = inject_text_via_clipboard;
    outlets.clock = state->settings.clock;
    Coordinator coordinator = Coordinator::create(app, recorder, std::move(bridge), std::move(flags), std::move(outlets));
    (void)coordinator.sender().send(command::SetMode{voice_mode_from_text(mode)});
    {
        std::lock_guard lock(state->listener.mutex);
        state->listener.value->activate(coordinator.sender(), std::move(*hotkey));
    }
    {
        std::lock_guard lock(state->coordinator.mutex);
        state->coordinator.value.emplace(std::move(coordinator));
    }
    {
        std::lock_guard lock(state->recorder.mutex);
        state->recorder.value = std::move(recorder);
    }
    base::log("Native voice input initialized: shortcut=" + shortcut + ", mode=" + mode);
    return {};
}

void shutdown_native_voice(const std::shared_ptr<NativeVoiceState>& state) {
    {
        std::lock_guard lock(state->listener.mutex);
        if (state->listener.value) state->listener.value->deactivate();
    }
    end_coordinator_and_recorder(*state);
    base::log("Native voice input shutdown");
}

void update_voice_mode(const std::shared_ptr<NativeVoiceState>& state, const std::string& mode) {
    std::lock_guard lock(state->coordinator.mutex);
    if (!state->coordinator.value) return;
    (void)state->coordinator.value->sender().send(command::SetMode{voice_mode_from_text(mode)});
    base::log("Voice mode updated: " + mode);
}

std::expected<void, std::string> update_voice_hotkey(const std::shared_ptr<NativeVoiceState>& state,
                                                     const std::string& shortcut) {
    auto hotkey = voice::hotkey::parse_shortcut(shortcut);
    if (!hotkey) return std::unexpected(hotkey.error());
    std::lock_guard lock(state->listener.mutex);
    if (!state->listener.value) return {};
    state->listener.value->set_hotkey(std::move(*hotkey));
    base::log("Voice hotkey updated: " + shortcut);
    return {};
}

}  // namespace lib
