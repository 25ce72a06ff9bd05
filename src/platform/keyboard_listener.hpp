#pragma once
// The system-wide, listen-only keyboard listener: every key press (with the repeats the
// system generates while a key is held) and key release of the whole system, whichever
// application has the focus. It works only while the process is trusted for accessibility.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The identity of one physical key. Left and right modifier keys are distinct keys; letter
// and digit keys are identified by the key, not by the character it types. Keys without a
// name here are reported as unnamed_key(code) with the layer's own code.
enum class Key : std::uint32_t {
    AltLeft, AltRight,            // Option
    ControlLeft, ControlRight,
    ShiftLeft, ShiftRight,
    MetaLeft, MetaRight,          // Command
    Function,                     // fn
    F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
    Tab, Space, Return, Escape,
    Backspace,                    // the key labelled delete on Mac keyboards
    Delete,                       // forward delete
    Insert, Home, End, PageUp, PageDown,
    UpArrow, DownArrow, LeftArrow, RightArrow,
    CapsLock, NumLock, ScrollLock, PrintScreen, Pause,
    BackQuote,
    KeyA, KeyB, KeyC, KeyD, KeyE, KeyF, KeyG, KeyH, KeyI, KeyJ, KeyK, KeyL, KeyM,
    KeyN, KeyO, KeyP, KeyQ, KeyR, KeyS, KeyT, KeyU, KeyV, KeyW, KeyX, KeyY, KeyZ,
    Num0, Num1, Num2, Num3, Num4, Num5, Num6, Num7, Num8, Num9,  // main row, not the keypad
};

// A key the names above do not cover, by the listening layer's code.
constexpr Key unnamed_key(std::uint32_t code) { return static_cast<Key>(0x10000 + code); }

enum class InputKind {
    KeyPress,
    KeyRelease,
    Other,  // mouse buttons, pointer movement, wheel
};

struct InputEvent {
    InputKind kind = InputKind::Other;
    Key key = Key::Escape;  // meaningful for key presses and releases only
};

// Called for every input event, one event at a time, in the order of the events.
using InputCallback = std::function<void(const InputEvent&)>;

class KeyboardListener {
public:
    virtual ~KeyboardListener() = default;
    // The layer's short name, which begins its diagnostics.
    virtual std::string_view short_name() const = 0;
    // Installs the listener and hands every event to `callback` until listening ends.
    // Whether it returns once the listener is installed or only when listening ends is
    // the layer's matter. Fails, with the error in its debug form, when the listener
    // cannot be installed (for example without the accessibility trust) or ends with an
    // error.
    [[nodiscard]] virtual std::expected<void, std::string> listen(InputCallback callback) = 0;
};

// In-memory stand-in, driven by tests key by key. listen blocks until end_listening;
// press, release and other_event hand one event to every callback installed, on the
// test's thread, one event at a time.
class HeadlessKeyboardListener final : public KeyboardListener {
public:
    std::string_view short_name() const override { return "headless keyboard"; }
    [[nodiscard]] std::expected<void, std::string> listen(InputCallback callback) override;

    // Later listen calls fail at once with `error` (none: they install again).
    void refuse_listening(std::optional<std::string> error);
    // Every listen call under way returns: with `error`, or successfully.
    void end_listening(std::optional<std::string> error = std::nullopt);

    void press(Key key);
    void release(Key key);
    // A press and then a release.
    void tap(Key key);
    void other_event();

    // Callbacks installed now.
    std::size_t listening() const;
    // Waits (at most `limit` of real time) until `count` listen calls have installed
    // their callbacks in all, or `count` have returned in all.
    [[nodiscard]] bool wait_for_installs(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(30)) const;
    [[nodiscard]] bool wait_for_returns(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(30)) const;

private:
    struct Session {
        InputCallback callback;
        bool ended = false;
        std::optional<std::string> error;
    };
    void deliver(const InputEvent& event);

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    // All guarded by m_mutex.
    std::vector<std::shared_ptr<Session>> m_sessions;
    std::optional<std::string> m_refusal;
    std::size_t m_installs = 0;
    std::size_t m_returns = 0;
    // Held while an event is handed out, so that events reach the callbacks one at a time.
    std::mutex m_delivery;
};

// The process's keyboard listener (the headless one unless replaced). Safe from any thread.
std::shared_ptr<KeyboardListener> keyboard_listener();
void set_keyboard_listener(std::shared_ptr<KeyboardListener> service);

}  // namespace platform
