/*
 * Simulates a system-wide key listener with two sides that meet in a list of sessions. Each listen
 * call adds a session and sleeps on m_changed until end_listening marks it ended, while press,
 * release and other_event run the callbacks on the caller's own thread. Where both locks are
 * needed, m_delivery is taken before m_mutex.
 */
#include "platform/keyboard_listener.hpp"

#include <utility>

#include "platform/service_slot.hpp"

namespace platform {

namespace {

ServiceSlot<KeyboardListener, HeadlessKeyboardListener> keyboard_listener_slot;

}  // namespace

std::expected<void, std::string> HeadlessKeyboardListener::listen(InputCallback callback) {
    std::unique_lock lock(m_mutex);
    if (m_refusal) {
        // A refused call counts as a return but not as an install, so wait_for_returns sees it
        // too.
        ++m_returns;
        m_changed.notify_all();
        return std::unexpected(*m_refusal);
    }
    auto session = std::make_shared<Session>();
    session->callback = std::move(callback);
    m_sessions.push_back(session);
    ++m_installs;
    m_changed.notify_all();
    // The wait releases m_mutex, which lets events be delivered and other listen calls install
    // meanwhile.
    m_changed.wait(lock, [&] { return session->ended; });
    // Removed before the return is counted, so whoever wakes from wait_for_returns no longer finds
    // this session in listening().
    std::erase(m_sessions, session);
    ++m_returns;
    m_changed.notify_all();
    if (session->error) return std::unexpected(*session->error);
    return {};
}

void HeadlessKeyboardListener::refuse_listening(std::optional<std::string> error) {
    std::lock_guard lock(m_mutex);
    m_refusal = std::move(error);
}

// Once this returns, no ended session is handed another event. A callback must not call it, since
// its thread already holds m_delivery.
void HeadlessKeyboardListener::end_listening(std::optional<std::string> error) {
    // A callback that is being handed an event finishes it first.
    std::lock_guard delivery(m_delivery);
    std::lock_guard lock(m_mutex);
    for (const auto& session : m_sessions) {
        session->ended = true;
        session->error = error;
    }
    m_changed.notify_all();
}

void HeadlessKeyboardListener::deliver(const InputEvent& event) {
    std::lock_guard delivery(m_delivery);
    std::vector<std::shared_ptr<Session>> sessions;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& session : m_sessions) {
            // An ended session stays in the list until its listen thread wakes, so it has to be
            // skipped here. The copied pointers keep the sessions alive while their callbacks run.
            if (!session->ended) sessions.push_back(session);
        }
    }
    // The callbacks run without m_mutex, so that they may ask the stand-in anything.
    for (const auto& session : sessions) session->callback(event);
}

void HeadlessKeyboardListener::press(Key key) { deliver({InputKind::KeyPress, key}); }

void HeadlessKeyboardListener::release(Key key) { deliver({InputKind::KeyRelease, key}); }

void HeadlessKeyboardListener::tap(Key key) {
    press(key);
    release(key);
}

// The key is only a filler, as it has no meaning for this kind.
void HeadlessKeyboardListener::other_event() { deliver({InputKind::Other, Key::Escape}); }

std::size_t HeadlessKeyboardListener::listening() const {
    std::lock_guard lock(m_mutex);
    return m_sessions.size();
}

bool HeadlessKeyboardListener::wait_for_installs(std::size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, limit, [&] { return m_installs >= count; });
}

bool HeadlessKeyboardListener::wait_for_returns(std::size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, limit, [&] { return m_returns >= count; });
}

std::shared_ptr<KeyboardListener> keyboard_listener() { return keyboard_listener_slot.get(); }

void set_keyboard_listener(std::shared_ptr<KeyboardListener> service) {
    keyboard_listener_slot.set(std::move(service));
}

}  // namespace platform
