#include "voice/hotkey/listener.hpp"

#include <set>
#include <string>
#include <utility>

#include "base/log.hpp"
#include "base/thread.hpp"
#include "platform/keyboard_listener.hpp"

namespace voice::hotkey {

// The key callback with the state it alone owns. The listening layer hands it one event
// at a time on the listening thread, so the held keys and the pending edge need no lock;
// only the cells that the main thread writes (hotkey, sender) are locked, one at a time.
class HotkeyListener::KeyCallback {
public:
    // `cells` is a handle of the listener whose cells the callback reads.
    KeyCallback(HotkeyListener cells, std::shared_ptr<escape_priority::EscapePriority> escape)
        : m_cells(std::move(cells)), m_escape(std::move(escape)) {}

    void on_key_event(const platform::InputEvent& event) {
        // Synthetic keystrokes of a text being typed must not count as presses, and a
        // reset asked for meanwhile waits for a real event.
        if (m_cells.m_paused->load() || m_cells.m_injecting->load()) return;
        if (m_cells.m_reset_keys->exchange(false)) {
            m_held_keys.clear();
            m_hotkey_held = false;
        }
        switch (event.kind) {
            case platform::InputKind::KeyPress:
                on_press(event.key);
                break;
            case platform::InputKind::KeyRelease:
                on_release(event.key);
                break;
            case platform::InputKind::Other:
                break;
        }
    }

private:
    void on_press(Key key) {
        const bool fresh = m_held_keys.insert(key).second;
        if (key == Key::Escape) {
            const bool claimed = m_escape->main_focused.load() && m_escape->blocked.load();
            if (fresh && !claimed && m_cells.m_voice_active->load()) send(coordinator::command::Cancel{});
            return;
        }
        if (m_hotkey_held || !hotkey_active()) return;
        m_hotkey_held = true;
        send(coordinator::command::Hotkey{true});
    }

    void on_release(Key key) {
        m_held_keys.erase(key);
        if (!m_hotkey_held) return;
        {
            std::lock_guard hotkey(m_cells.m_hotkey->mutex);
            // A hotkey taken away meanwhile reports no release.
            if (!m_cells.m_hotkey->value || is_hotkey_active(m_held_keys, *m_cells.m_hotkey->value)) return;
        }
        m_hotkey_held = false;
        send(coordinator::command::Hotkey{false});
    }

    // Whether a hotkey is set and every one of its keys is held.
    bool hotkey_active() {
        std::lock_guard hotkey(m_cells.m_hotkey->mutex);
        return m_cells.m_hotkey->value && is_hotkey_active(m_held_keys, *m_cells.m_hotkey->value);
    }

    void send(coordinator::Command command) {
        std::lock_guard sender(m_cells.m_sender->mutex);
        // A coordinator that has ended cannot be told anything; that is no error here.
        if (m_cells.m_sender->value) (void)m_cells.m_sender->value->send(std::move(command));
    }

    const HotkeyListener m_cells;
    const std::shared_ptr<escape_priority::EscapePriority> m_escape;

    std::set<Key> m_held_keys;   // the keys believed held
    bool m_hotkey_held = false;  // a press edge awaits its release
};


HotkeyListener HotkeyListener::create(std::shared_ptr<escape_priority::EscapePriority> escape) {
    HotkeyListener listener;
    auto callback = std::make_shared<KeyCallback>(listener, std::move(escape));
    auto started = base::try_start_detached("hotkey-listener", [callback, alive = listener.m_alive] {
        const auto layer = platform::keyboard_listener();
        auto listened = layer->listen([callback](const platform::InputEvent& event) { callback->on_key_event(event); });
        if (!listened) base::log(std::string(layer->short_name()) + " listen error: " + listened.error());
        alive->store(false);
    });
    if (!started) base::internal_error("failed to spawn hotkey listener");
    return listener;
}

void HotkeyListener::activate(coordinator::CommandSender sender, Hotkey hotkey) const {
    {
        std::lock_guard lock(m_sender->mutex);
        m_sender->value = std::move(sender);
    }
    {
        std::lock_guard lock(m_hotkey->mutex);
        m_hotkey->value = std::move(hotkey);
    }
    m_reset_keys->store(true);
    m_paused->store(false);
}

void HotkeyListener::deactivate() const {
    m_paused->store(true);
    {
        std::lock_guard lock(m_sender->mutex);
        m_sender->value.reset();
    }
    {
        std::lock_guard lock(m_hotkey->mutex);
        m_hotkey->value.reset();
    }
    m_voice_active->store(false);
    m_reset_keys->store(false);
    m_injecting->store(false);
}

void HotkeyListener::set_hotkey(Hotkey hotkey) const {
    std::lock_guard lock(m_hotkey->mutex);
    m_hotkey->value = std::move(hotkey);
}

}  // namespace voice::hotkey
