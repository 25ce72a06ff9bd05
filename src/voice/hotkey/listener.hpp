#pragma once
// The hotkey listener of native dictation. It watches the keyboard of the whole system
// (platform::keyboard_listener), keeps its own picture of the keys held, and sends the
// voice coordinator an edge when the configured hotkey becomes fully held (`Hotkey`
// pressed) and when it stops being fully held (`Hotkey` released), and `Cancel` for a
// fresh press of Escape while a dictation runs, unless the main window has claimed Escape.
//
// Threads: `create` starts the thread "hotkey-listener", which only runs the listening
// layer's listen call; the layer hands key events to the listener's callback one at a
// time. activate, deactivate and set_hotkey are called by the voice commands on the main
// thread; the coordinator writes the shared flags from its own thread.

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

#include "escape_priority/escape_priority.hpp"
#include "voice/coordinator/command.hpp"
#include "voice/hotkey/shortcut.hpp"

namespace voice::hotkey {

// The cells of a listener, each shared with its thread. A copy of a HotkeyListener is
// another handle of the same listener.
class HotkeyListener {
public:
    using Flag = std::shared_ptr<std::atomic<bool>>;

    // A paused listener without hotkey or sender, whose thread "hotkey-listener" has
    // started listening. A thread that cannot start is fatal ("failed to spawn hotkey
    // listener"). The thread is never joined and never stopped from here: when the
    // layer's listen call returns, the thread logs an error it returned and clears alive().
    [[nodiscard]] static HotkeyListener create(std::shared_ptr<escape_priority::EscapePriority> escape);

    // Puts `sender` and `hotkey` in place, asks the callback to forget the keys it
    // believes held, and lets events through.
    void activate(coordinator::CommandSender sender, Hotkey hotkey) const;
    // Stops events, and forgets the hotkey, the sender and the three shared flags.
    void deactivate() const;
    // Replaces the hotkey only: no flag, no held key and no pending edge changes.
    void set_hotkey(Hotkey hotkey) const;

    // Set and cleared by the coordinator: a dictation records or transcribes (Escape may cancel).
    const Flag& voice_active() const { return m_voice_active; }
    // Set by activate and by the coordinator when a dictation ends: the next event starts
    // from no held keys.
    const Flag& reset_keys() const { return m_reset_keys; }
    // Set by the coordinator while it types a text: every key event is ignored.
    const Flag& injecting() const { return m_injecting; }
    // Cleared when the layer's listen call has returned.
    const Flag& alive() const { return m_alive; }
    const Flag& paused() const { return m_paused; }

    template <class T>
    struct Cell {
        std::mutex mutex;
        std::optional<T> value;  // guarded by mutex
    };

private:
    // The listening thread's callback, which reads the cells through a handle of its own.
    class KeyCallback;

    HotkeyListener() = default;

    std::shared_ptr<Cell<Hotkey>> m_hotkey = std::make_shared<Cell<Hotkey>>();
    std::shared_ptr<Cell<coordinator::CommandSender>> m_sender = std::make_shared<Cell<coordinator::CommandSender>>();
    Flag m_paused = std::make_shared<std::atomic<bool>>(true);
    Flag m_voice_active = std::make_shared<std::atomic<bool>>(false);
    Flag m_reset_keys = std::make_shared<std::atomic<bool>>(false);
    Flag m_injecting = std::make_shared<std::atomic<bool>>(false);
    Flag m_alive = std::make_shared<std::atomic<bool>>(true);
};

}  // namespace voice::hotkey
