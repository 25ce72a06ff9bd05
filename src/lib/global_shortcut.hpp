#pragma once
// The global-shortcut voice mode, in which the web user interface runs the dictation
// itself: the host registers the voice shortcut and an Escape shortcut with the shell's
// global-shortcut component, turns their presses into "start", "stop" and "cancel" for
// the notch window, shows the matching notch payload at once, keeps the recording and
// processing flags the page reports back, and sets the tray tooltip.

#include <atomic>
#include <chrono>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/clock.hpp"
#include "escape_priority/escape_priority.hpp"
#include "shell/shell.hpp"

namespace lib {

// The host's view of a dictation in the global-shortcut mode: idle, recording or
// processing (the page's result is awaited). Any thread; the two mutexes are never held
// together.
struct VoiceHotkeyState {
    // `clock` times the presses; the creation counts as the last accepted press, so a
    // press right after start-up is ignored.
    explicit VoiceHotkeyState(std::shared_ptr<const base::Clock> press_clock = base::Clock::shared_system())
        : clock(std::move(press_clock)), last_press(clock->steady_now()) {}

    const std::shared_ptr<const base::Clock> clock;
    std::mutex last_press_mutex;
    std::chrono::steady_clock::time_point last_press;  // guarded by last_press_mutex
    std::mutex shortcut_mutex;
    std::optional<std::string> shortcut;  // guarded by shortcut_mutex: the registered voice shortcut
    std::atomic<bool> recording{false};
    std::atomic<bool> processing{false};
};

// Presses closer than this to the last accepted voice press are ignored.
inline constexpr std::chrono::milliseconds voice_press_debounce{300};

// The handler of the global-shortcut component: presses of a shortcut whose key is
// Escape (with any modifiers) cancel a recording the cancel rule lets go; presses of any
// other shortcut start or stop the dictation. Releases do nothing. Main thread.
void on_global_shortcut(const shell::App& app, const std::string& shortcut, shell::ShortcutState state);

// Emits "notch:voice_command" with {"action": action} to the window "notch"; a window
// that is not there is no error.
void voice_command(const shell::App& app, const std::string& action);

// The shell's global-shortcut plugin with on_global_shortcut as its handler.
shell::Plugin global_shortcut_plugin();

// ---- Commands ----

void sync_voice_state(const std::shared_ptr<VoiceHotkeyState>& state, bool recording, bool processing);
// Only the window "main" may claim Escape; other callers change nothing.
void set_escape_priority(const shell::Window& window, const std::shared_ptr<escape_priority::EscapePriority>& escape,
                         bool blocked);
// Sets the tooltip of the tray icon "main" ("Kelowyn - Recording..." or "Kelowyn"); no
// icon is no error, a failed update is.
[[nodiscard]] std::expected<void, std::string> set_global_voice_recording(const shell::App& app, bool recording);
// Unregisters the previous voice shortcut (ignoring a failure), then parses and
// registers `shortcut`; on any failure nothing is registered or remembered.
[[nodiscard]] std::expected<void, std::string> register_global_voice_hotkey(
    const shell::App& app, const std::shared_ptr<VoiceHotkeyState>& state, const std::string& shortcut);
[[nodiscard]] std::expected<void, std::string> unregister_global_voice_hotkey(
    const shell::App& app, const std::shared_ptr<VoiceHotkeyState>& state);
[[nodiscard]] std::expected<void, std::string> register_voice_cancel_hotkey(const shell::App& app);
void unregister_voice_cancel_hotkey(const shell::App& app);

}  // namespace lib
