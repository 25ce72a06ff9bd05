/*
 * Plays the part of native floating panels by keeping one record for each window label beside the
 * shell window that build creates. Operations on a panel first pass check_panel, then act on the
 * shell window where there is something to show or hide, and last update the record. Each of these
 * steps takes m_mutex for itself and releases it, so no call into the window system is made while
 * it is held. The plugin at the end makes one instance available to the application, and a
 * HeadlessRuntime method keeps the cursor setting of ordinary windows.
 */
#include "shell/headless_panel.hpp"

#include "shell/runtime.hpp"

namespace shell::headless {

HeadlessFloatingPanels::HeadlessFloatingPanels(App app) : m_app(std::move(app)) {}

// The thread is tested first, so a call from the wrong thread gets the thread error even when a
// failure is injected for the operation.
std::expected<void, std::string> HeadlessFloatingPanels::check(const std::string& operation) const {
    if (!m_app.is_main_thread()) return std::unexpected(std::string(panel_thread_error));
    std::lock_guard lock(m_mutex);
    if (m_failing.contains(operation)) return std::unexpected("injected failure: " + operation);
    return {};
}

// The window is asked before the record because records are not removed when a window closes; the
// record alone would still pass for an open panel.
std::expected<void, std::string> HeadlessFloatingPanels::check_panel(const std::string& operation,
                                                                     const Window& window) const {
    if (auto ok = check(operation); !ok) return ok;
    // The window system's answer for a window that is gone.
    if (auto open = window.snapshot(); !open) return std::unexpected(open.error());
    std::lock_guard lock(m_mutex);
    if (!m_panels.contains(window.label())) return std::unexpected("`" + window.label() + "` is not a panel");
    return {};
}

void HeadlessFloatingPanels::set_activation_policy(ActivationPolicy policy) {
    std::lock_guard lock(m_mutex);
    m_policy = policy;
    // Each call is logged, even one that sets the policy already in force.
    m_policy_changes.push_back(policy);
}

std::expected<Window, std::string> HeadlessFloatingPanels::build(const App& app, const PanelOptions& options) {
    if (auto ok = check("panel.build"); !ok) return std::unexpected(ok.error());
    // Must be read before the switch, as it is the value to go back to.
    const ActivationPolicy previous = activation_policy();
    if (options.activation == ActivationWhileBuilding::Prohibited) set_activation_policy(ActivationPolicy::Prohibited);
    const ActivationPolicy while_building = activation_policy();
    auto window = app.create_window(options.window);
    // Restored before the result is looked at, so a failed window creation puts the policy back
    // too. Starting from Regular, a build with Prohibited logs Prohibited and then Regular.
    if (options.activation == ActivationWhileBuilding::Prohibited) set_activation_policy(previous);
    if (!window) return std::unexpected(window.error());

    // Taken only now: the policy calls above lock the same mutex, which is not recursive.
    std::lock_guard lock(m_mutex);
    // Fails before the class is registered and the record made, so neither shows a trace of this
    // build.
    if (m_failing.contains("panel.convert")) {
        return std::unexpected(std::string("Failed to get NSWindow: injected failure: panel.convert"));
    }
    // insert reports true only for a new name, so two panels of one class count as one
    // registration.
    if (m_classes.insert(options.panel_class.name).second) ++m_class_registrations;
    PanelRecord record;
    record.options = options;
    record.policy_while_building = while_building;
    record.frame = PanelFrame{0, 0, options.window.width, options.window.height};
    record.visible = options.window.visible;
    // A label used again replaces the old record, and its count of frame changes starts from zero.
    m_panels.insert_or_assign(options.window.label, std::move(record));
    return *window;
}

std::expected<PanelFrame, std::string> HeadlessFloatingPanels::frame(const Window& window) const {
    if (auto ok = check_panel("panel.frame", window); !ok) return std::unexpected(ok.error());
    std::lock_guard lock(m_mutex);
    // at() finds the label because check_panel has just seen it and records are never erased.
    return m_panels.at(window.label()).frame;
}

std::expected<void, std::string> HeadlessFloatingPanels::set_frame(const Window& window, const PanelFrame& frame) {
    // Shares its name with frame(), so injecting "panel.frame" fails both reading and setting.
    if (auto ok = check_panel("panel.frame", window); !ok) return ok;
    std::lock_guard lock(m_mutex);
    auto& record = m_panels.at(window.label());
    record.frame = frame;
    ++record.frame_changes;
    return {};
}

std::expected<void, std::string> HeadlessFloatingPanels::order_front_regardless(const Window& window) {
    if (auto ok = check_panel("panel.show", window); !ok) return ok;
    // The record turns visible only after the shell window was shown; on an error both keep their
    // state. order_out works the same way.
    if (auto shown = window.show(); !shown) return shown;
    std::lock_guard lock(m_mutex);
    m_panels.at(window.label()).visible = true;
    return {};
}

std::expected<void, std::string> HeadlessFloatingPanels::order_out(const Window& window) {
    if (auto ok = check_panel("panel.hide", window); !ok) return ok;
    if (auto hidden = window.hide(); !hidden) return hidden;
    std::lock_guard lock(m_mutex);
    m_panels.at(window.label()).visible = false;
    return {};
}

// The name stays in the set for the life of the object, so every later call of that operation
// fails.
void HeadlessFloatingPanels::fail(const std::string& operation) {
    std::lock_guard lock(m_mutex);
    m_failing.insert(operation);
}

std::optional<PanelRecord> HeadlessFloatingPanels::panel(const std::string& label) const {
    std::lock_guard lock(m_mutex);
    auto it = m_panels.find(label);
    if (it == m_panels.end()) return std::nullopt;
    return it->second;
}

ActivationPolicy HeadlessFloatingPanels::activation_policy() const {
    std::lock_guard lock(m_mutex);
    return m_policy;
}

std::vector<ActivationPolicy> HeadlessFloatingPanels::activation_policy_changes() const {
    std::lock_guard lock(m_mutex);
    return m_policy_changes;
}

std::set<std::string> HeadlessFloatingPanels::registered_classes() const {
    std::lock_guard lock(m_mutex);
    return m_classes;
}

int HeadlessFloatingPanels::class_registrations() const {
    std::lock_guard lock(m_mutex);
    return m_class_registrations;
}

Plugin floating_panel_plugin() {
    Plugin plugin = plugin_named("floating-panel");
    plugin.setup = [](App app) -> std::expected<void, std::string> {
        // Registered under the interface type, so code that asks for FloatingPanels does not
        // depend on the headless class.
        app.manage<FloatingPanels>(std::make_shared<HeadlessFloatingPanels>(app));
        return {};
    };
    return plugin;
}

// ---- The shell window's own cursor setting ----

std::expected<void, std::string> HeadlessRuntime::set_window_cursor_events(const std::string& label,
                                                                           CursorEvents events) {
    on_main_thread_only("set_window_cursor_events");
    if (auto ok = check("window.cursor_events"); !ok) return ok;
    std::lock_guard lock(m_mutex);
    auto it = m_windows.find(label);
    if (it == m_windows.end()) return std::unexpected(std::string("window not found"));
    it->second.ignores_cursor_events = events == CursorEvents::Ignore;
    return {};
}

}  // namespace shell::headless
