#pragma once
// Whether the system trusts this process for accessibility (keyboard listening and
// keystroke synthesis need it).

#include <atomic>
#include <memory>

namespace platform {

class Accessibility {
public:
    virtual ~Accessibility() = default;
    // Whether the process is trusted now. No side effect.
    virtual bool is_trusted() = 0;
    // Whether the process is trusted now; when it is not, the system shows its prompt
    // that leads the user to the settings. The grant is not awaited.
    virtual bool request_trust_with_prompt() = 0;
};

// In-memory stand-in: a trusted flag and a count of prompts shown.
class HeadlessAccessibility final : public Accessibility {
public:
    bool is_trusted() override { return m_trusted.load(); }
    bool request_trust_with_prompt() override {
        if (m_trusted.load()) return true;
        ++m_prompts;
        return false;
    }
    void set_trusted(bool trusted) { m_trusted = trusted; }
    int prompts() const { return m_prompts.load(); }

private:
    std::atomic<bool> m_trusted{false};
    std::atomic<int> m_prompts{0};
};

// The process's accessibility service (the headless one unless replaced). Safe from any thread.
std::shared_ptr<Accessibility> accessibility();
void set_accessibility(std::shared_ptr<Accessibility> service);

}  // namespace platform
