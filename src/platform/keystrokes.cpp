/*
 * Records typed text in memory instead of sending keystrokes. Connecting first asks the
 * accessibility service for trust, then yields a typer that shares its state with the service, so
 * typed() sees what every typer wrote.
 */
#include "platform/keystrokes.hpp"

#include <utility>

#include "platform/accessibility.hpp"
#include "platform/service_slot.hpp"

namespace platform {

namespace {

ServiceSlot<Keystrokes, HeadlessKeystrokes> keystrokes_slot;

class HeadlessTyper final : public KeystrokeTyper {
public:
    explicit HeadlessTyper(std::shared_ptr<HeadlessKeystrokes::Shared> shared) : m_shared(std::move(shared)) {}

    std::expected<void, std::string> type_text(const std::string& text) override {
        std::lock_guard lock(m_shared->mutex);
        // Tested before recording, so text that failed to type never shows up in typed().
        if (m_shared->typing_error) return std::unexpected(*m_shared->typing_error);
        m_shared->typed.push_back(text);
        return {};
    }

private:
    std::shared_ptr<HeadlessKeystrokes::Shared> m_shared;
};

}  // namespace

std::expected<std::unique_ptr<KeystrokeTyper>, std::string> HeadlessKeystrokes::connect() {
    if (!accessibility()->request_trust_with_prompt()) return std::unexpected(std::string(untrusted_error));
    // The typer co-owns the state and may therefore outlive the service that made it.
    return std::make_unique<HeadlessTyper>(m_shared);
}

// Takes effect on typers already connected as well, because they read the error from the shared
// state at each call.
void HeadlessKeystrokes::fail_typing(std::optional<std::string> error) {
    std::lock_guard lock(m_shared->mutex);
    m_shared->typing_error = std::move(error);
}

std::vector<std::string> HeadlessKeystrokes::typed() const {
    std::lock_guard lock(m_shared->mutex);
    return m_shared->typed;
}

std::shared_ptr<Keystrokes> keystrokes() { return keystrokes_slot.get(); }

void set_keystrokes(std::shared_ptr<Keystrokes> service) { keystrokes_slot.set(std::move(service)); }

}  // namespace platform
