#pragma once
// The headless backend's floating panels: the native state each panel would have is
// recorded in memory, so that tests can read the level, style mask, collection
// behaviour, shadow, transparency, mouse handling, frame and visibility a panel was
// given, and how the application's activation policy was switched while it was built.
//
// Showing and hiding a panel also show and hide its shell window (so the window's
// snapshot agrees); the frame lives only in the panel's record.

#include <set>
#include <unordered_map>

#include "shell/floating_panel.hpp"
#include "shell/headless.hpp"

namespace shell::headless {

struct PanelRecord {
    PanelOptions options;
    // The activation policy in force while the web-view window was built.
    ActivationPolicy policy_while_building = ActivationPolicy::Regular;
    PanelFrame frame;
    bool visible = false;
    // How often the frame was set after the panel was built.
    int frame_changes = 0;
};

class HeadlessFloatingPanels final : public FloatingPanels {
public:
    // The panels of the application `app`, whose main thread they keep to.
    explicit HeadlessFloatingPanels(App app);

    [[nodiscard]] std::expected<Window, std::string> build(const App& app, const PanelOptions& options) override;
    [[nodiscard]] std::expected<PanelFrame, std::string> frame(const Window& window) const override;
    [[nodiscard]] std::expected<void, std::string> set_frame(const Window& window, const PanelFrame& frame) override;
    [[nodiscard]] std::expected<void, std::string> order_front_regardless(const Window& window) override;
    [[nodiscard]] std::expected<void, std::string> order_out(const Window& window) override;

    // Failure injection, from any thread: "panel.convert" makes build fail after the
    // window was built, as a window without a native handle does; "panel.frame",
    // "panel.show" and "panel.hide" make those operations fail with
    // "injected failure: <name>".
    void fail(const std::string& operation);

    // The records, for tests; any thread.
    std::optional<PanelRecord> panel(const std::string& label) const;
    ActivationPolicy activation_policy() const;
    // Every switch of the activation policy, in order.
    std::vector<ActivationPolicy> activation_policy_changes() const;
    // The panel classes registered so far, and how often any was registered.
    std::set<std::string> registered_classes() const;
    int class_registrations() const;

private:
    // The main-thread rule, the injected failure `operation`, and that `window` is an
    // open panel.
    [[nodiscard]] std::expected<void, std::string> check(const std::string& operation) const;
    [[nodiscard]] std::expected<void, std::string> check_panel(const std::string& operation,
                                                               const Window& window) const;
    void set_activation_policy(ActivationPolicy policy);

    // Guards every record below: the main thread writes them, tests read them.
    App m_app;
    mutable std::mutex m_mutex;
    std::set<std::string> m_failing;
    std::unordered_map<std::string, PanelRecord> m_panels;
    ActivationPolicy m_policy = ActivationPolicy::Regular;
    std::vector<ActivationPolicy> m_policy_changes;
    std::set<std::string> m_classes;
    int m_class_registrations = 0;
};

// The floating-panel plugin of the headless backend: its set-up registers a
// HeadlessFloatingPanels as the managed state shell::FloatingPanels.
Plugin floating_panel_plugin();

}  // namespace shell::headless
