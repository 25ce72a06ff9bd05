/*
 * Turns global key presses into voice commands for the "notch" window and registers the shortcuts
 * that cause them. A press is routed to cancelling or to the start/stop toggle, which read and
 * change the recording and processing flags in VoiceHotkeyState. The page corrects those flags
 * through sync_voice_state, and EscapePriority lets the main window keep Escape for itself.
 */
#include "lib/global_shortcut.hpp"

#include "base/log.hpp"
#include "notch/notch.hpp"
#include "shell/shortcut.hpp"
#include "voice/coordinator/coordinator.hpp"

namespace lib {

namespace {

constexpr const char* cancel_shortcut = "Escape";

// Only the key is compared, so Escape combined with modifiers counts as well. Text that does not
// parse is treated as the voice shortcut.
bool is_cancel_shortcut(const std::string& shortcut) {
    const auto parsed = shell::parse_shortcut(shortcut);
    return parsed && parsed->key == "Escape";
}

// Cancels only a running recording that is not yet being processed. The main window's claim needs
// both flags: with blocked set but another window focused, Escape still cancels.
void on_cancel_press(const shell::App& app) {
    auto state = app.state<VoiceHotkeyState>();
    const bool recording = state->recording.load();
    const bool processing = state->processing.load();
    auto escape = app.state<escape_priority::EscapePriority>();
    const bool claimed = escape->main_focused.load() && escape->blocked.load();
    if (!recording || processing || claimed) return;
    state->recording = false;
    notch::update_notch(app, {{"type", "voice_cancelled"}});
    voice_command(app, "cancel");
}

// Each accepted press moves one step: idle to recording, then recording to processing. While
// processing is set, presses do nothing, and in this file only sync_voice_state clears it.
void on_voice_press(const shell::App& app) {
    auto state = app.state<VoiceHotkeyState>();
    {
        std::lock_guard lock(state->last_press_mutex);
        const auto now = state->clock->steady_now();
        // Ignored presses do not renew last_press, so the interval runs from the last one let
        // through. With an interval D, presses at 0, 0.6D and 1.2D give accepted, ignored,
        // accepted.
        if (now - state->last_press < voice_press_debounce) return;
        state->last_press = now;
    }
    if (state->processing.load()) return;
    if (state->recording.load()) {
        state->recording = false;
        state->processing = true;
        voice_command(app, "stop");
        return;
    }
    state->recording = true;
    notch::update_notch(app, {{"type", "voice_recording"}, {"elapsed", 0}});
    voice_command(app, "start");
}

}  // namespace

// Releases are dropped; otherwise one keystroke would be handled twice.
void on_global_shortcut(const shell::App& app, const std::string& shortcut, shell::ShortcutState state) {
    if (state != shell::ShortcutState::Pressed) return;
    if (is_cancel_shortcut(shortcut)) {
        on_cancel_press(app);
    } else {
        on_voice_press(app);
    }
}

void voice_command(const shell::App& app, const std::string& action) {
    app.emit_to("notch", "notch:voice_command", {{"action", action}});
}

shell::Plugin global_shortcut_plugin() {
    auto plugin = shell::plugin_named("global-shortcut");
    plugin.on_global_shortcut = on_global_shortcut;
    return plugin;
}

void sync_voice_state(const std::shared_ptr<VoiceHotkeyState>& state, bool recording, bool processing) {
    state->recording = recording;
    state->processing = processing;
}

// Calls from other windows are silently ignored, since the claim counts only while "main" has the
// focus.
void set_escape_priority(const shell::Window& window, const std::shared_ptr<escape_priority::EscapePriority>& escape,
                         bool blocked) {
    if (window.label() == "main") escape->blocked = blocked;
}

std::expected<void, std::string> set_global_voice_recording(const shell::App& app, bool recording) {
    // Both voice modes show a dictation in the tray alike.
    return voice::coordinator::set_tray_recording(app, recording);
}

// The old shortcut is given up before the new one is tried, so after a parse or registration error
// none is recorded.
std::expected<void, std::string> register_global_voice_hotkey(const shell::App& app,
                                                              const std::shared_ptr<VoiceHotkeyState>& state,
                                                              const std::string& shortcut) {
    {
        std::lock_guard lock(state->shortcut_mutex);
        if (auto previous = std::exchange(state->shortcut, std::nullopt)) {
            // The new shortcut replaces it either way; a stale registration is harmless.
            (void)app.unregister_shortcut(*previous);
        }
    }
    if (auto parsed = shell::parse_shortcut(shortcut); !parsed) return std::unexpected(parsed.error());
    if (auto registered = app.register_shortcut(shortcut); !registered) return registered;
    {
        std::lock_guard lock(state->shortcut_mutex);
        // Recorded only once registration has succeeded, so that a later call knows what to
        // unregister.
        state->shortcut = shortcut;
    }
    base::log("Registered global shortcut: " + shortcut);
    return {};
}

std::expected<void, std::string> unregister_global_voice_hotkey(const shell::App& app,
                                                                const std::shared_ptr<VoiceHotkeyState>& state) {
    std::optional<std::string> previous;
    {
        std::lock_guard lock(state->shortcut_mutex);
        // The record is taken and cleared under the lock, and the shell is called after it is
        // released. With no shortcut recorded the command still succeeds; if unregistering fails,
        // the error is returned but the record stays empty.
        previous = std::exchange(state->shortcut, std::nullopt);
    }
    if (previous) {
        if (auto unregistered = app.unregister_shortcut(*previous); !unregistered) return unregistered;
    }
    base::log("Unregistered voice hotkey");
    return {};
}

// The Escape registration is not recorded in VoiceHotkeyState, so replacing the voice hotkey
// leaves it alone.
std::expected<void, std::string> register_voice_cancel_hotkey(const shell::App& app) {
    if (auto parsed = shell::parse_shortcut(cancel_shortcut); !parsed) return std::unexpected(parsed.error());
    if (auto registered = app.register_shortcut(cancel_shortcut); !registered) return registered;
    base::log("Registered Escape cancel hotkey");
    return {};
}

void unregister_voice_cancel_hotkey(const shell::App& app) {
    // Nothing to report: the page only wants Escape back.
    (void)app.unregister_shortcut(cancel_shortcut);
    base::log("Unregistered Escape cancel hotkey");
}

}  // namespace lib
