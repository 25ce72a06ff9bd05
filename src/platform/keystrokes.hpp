#pragma once
// Keystroke synthesis: typing a Unicode string into the application that has the
// keyboard focus, as if the user had typed it.

#include <cstddef>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// One connection to the synthesis layer.
class KeystrokeTyper {
public:
    virtual ~KeystrokeTyper() = default;
    // Types `text` (UTF-8) into the focused application.
    [[nodiscard]] virtual std::expected<void, std::string> type_text(const std::string& text) = 0;
};

class Keystrokes {
public:
    virtual ~Keystrokes() = default;
    // Connects with the default settings, which require the accessibility trust: when the
    // process is not trusted, the system is asked to show its permission prompt and the
    // connection fails.
    [[nodiscard]] virtual std::expected<std::unique_ptr<KeystrokeTyper>, std::string> connect() = 0;
};

// In-memory stand-in: connects when platform::accessibility() trusts the process (asking
// it with its prompt), records what it types, and can be told to fail typing.
class HeadlessKeystrokes final : public Keystrokes {
public:
    // The stand-in's refusal without the trust.
    static constexpr const char* untrusted_error = "the process is not trusted for accessibility";

    [[nodiscard]] std::expected<std::unique_ptr<KeystrokeTyper>, std::string> connect() override;

    // Typing fails with `error` (none: it types again).
    void fail_typing(std::optional<std::string> error);
    // Everything typed so far, one entry per type_text call.
    std::vector<std::string> typed() const;

    struct Shared {
        mutable std::mutex mutex;
        // Both guarded by mutex.
        std::vector<std::string> typed;
        std::optional<std::string> typing_error;
    };

private:
    std::shared_ptr<Shared> m_shared = std::make_shared<Shared>();
};

// The process's keystroke synthesis (the headless one unless replaced). Safe from any thread.
std::shared_ptr<Keystrokes> keystrokes();
void set_keystrokes(std::shared_ptr<Keystrokes> service);

}  // namespace platform
