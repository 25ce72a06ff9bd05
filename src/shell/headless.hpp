#pragma once
// The headless backend: windows, tray, shortcuts and dialogs kept in memory, with a real
// main-thread event loop. It is what the host runs on Linux and what tests drive.
//
// What a person running the host sees: a message dialog writes "<title>: <text>" as one
// line to standard error and counts as dismissed at once.
//
// Threads: the platform operations run on the main thread only, as runtime.hpp promises;
// one called elsewhere ends the process with an internal error. The records are also
// read by tests from their own thread, through the accessors below, hence the mutex.

#include <chrono>
#include <map>
#include <set>

#include "base/clock.hpp"

#include "shell/runtime.hpp"

namespace shell::headless {

struct Emitted {
    std::optional<std::string> target;  // a window label, or every window
    std::string event;
    Json payload;
};

struct DialogRecord {
    std::string title;
    std::string text;
    DialogKind kind = DialogKind::Info;
};

struct TrayRecord {
    std::string id;
    std::optional<std::string> tooltip;
    bool visible = true;
    std::vector<std::string> menu_item_ids;
    std::uint32_t icon_size = 0;
    bool icon_as_template = false;
};

// Makes the headless backend; Builder::build takes it. Never fails.
shell::BackendFactory backend();

class HeadlessRuntime final : public Runtime {
public:
    HeadlessRuntime();

    // Failure injection, from any thread: an operation named here fails with "injected
    // failure: <name>", or with Failure::Exception throws std::runtime_error("injected
    // exception: <name>") out of the call, until stop_failing names it. Names: "restart"
    // (asking for a restart of the program), "emit:<event>" (an emit of that event, on the
    // emitter's thread: a failure drops the event), "window.create",
    // "window.show", "window.hide", "window.focus", "window.minimize",
    // "window.unminimize", "window.maximize", "window.unmaximize", "window.fullscreen",
    // "window.position", "window.size", "window.cursor_events", "window.destroy", "menu_item.create",
    // "menu_item.set_text", "app_menu.set",
    // "tray.create", "tray.set_tooltip", "tray.set_visible",
    // "shortcut.register", "shortcut.unregister", "resource_dir", "monitors" (listing
    // the monitors and asking for the primary one), and the window's state queries
    // one by one: "window.is_visible", "window.is_minimized", "window.is_maximized",
    // "window.is_fullscreen", "window.is_focused", "window.outer_position",
    // "window.inner_size", "window.outer_size", "window.scale_factor".
    enum class Failure { Error, Exception };
    void fail(const std::string& operation, Failure how = Failure::Error);
    void stop_failing(const std::string& operation);

    // Any thread.
    void set_resource_dir(std::filesystem::path dir);

    // Monitors, from any thread. At first there is one, "Headless": 2880 x 1800 pixels
    // at scale 2 at the origin, whose work area leaves a menu bar of 25 points at the
    // top. The first monitor is the primary one. Windows sit on the monitor that holds
    // their top-left corner; moving a monitor takes its windows along, and removing one
    // moves its windows to the top-left corner of the primary monitor's work area, each
    // with a Moved event, as a Mac rearranges its windows.
    void set_monitors(std::vector<Monitor> monitors);
    void add_monitor(Monitor monitor);
    void move_monitor(const std::string& name, PhysicalPosition to);
    void remove_monitor(const std::string& name);

    // Maximizing and entering or leaving full screen complete later, as the window
    // system animates them: by default on the next turn of the main loop; after
    // set_transition_delay, once `delay` has passed on `clock` (slept on `sleeper`); with
    // Transitions::Never, not at all. On completion the window takes its new frame and
    // gets its Moved and Resized events, and one that entered full screen notifies its
    // observers. Any thread; a change applies to transitions begun afterwards.
    enum class Transitions { Complete, Never };
    void set_transitions(Transitions mode);
    void set_transition_delay(std::chrono::nanoseconds delay, std::shared_ptr<const base::Clock> clock,
                              std::shared_ptr<base::Sleeper> sleeper);

    // The records, for tests; any thread. What a call from another thread queued for the
    // main thread (an emit, say) shows only once the main thread has run it.
    std::vector<Emitted> emits() const;
    void clear_emits();
    std::vector<DialogRecord> dialogs() const;
    std::optional<TrayRecord> tray(const std::string& id) const;
    std::optional<WindowSnapshot> window(const std::string& label) const;
    std::optional<std::string> menu_item(const std::string& id) const;
    int application_shown() const;

private:
    // Runtime
    std::vector<std::string> window_labels() const override;
    [[nodiscard]] std::expected<WindowSnapshot, std::string> window_snapshot(const std::string& label) const override;
    [[nodiscard]] std::expected<WindowSnapshot, std::string> window_query(const std::string& label,
                                                                         WindowQuery query) const override;
    [[nodiscard]] std::expected<void, std::string> create_window(const shell::WindowConfig& config) override;
    [[nodiscard]] std::expected<void, std::string> window_op(const std::string& label, WindowOp op) override;
    [[nodiscard]] std::expected<void, std::string> set_window_position(const std::string& label,
                                                                       PhysicalPosition at) override;
    [[nodiscard]] std::expected<void, std::string> set_window_size(const std::string& label,
                                                                   PhysicalSize size) override;
    [[nodiscard]] std::expected<void, std::string> set_window_logical_position(const std::string& label,
                                                                               LogicalPosition at) override;
    [[nodiscard]] std::expected<void, std::string> set_window_logical_size(const std::string& label,
                                                                           LogicalSize size) override;
    // Defined in headless_panel.cpp, beside the floating panels that use it.
    [[nodiscard]] std::expected<void, std::string> set_window_cursor_events(const std::string& label,
                                                                            CursorEvents events) override;
    [[nodiscard]] std::expected<void, std::string> destroy_window(const std::string& label) override;
    [[nodiscard]] std::expected<std::optional<Monitor>, std::string> window_monitor(
        const std::string& label) const override;
    [[nodiscard]] std::expected<std::vector<Monitor>, std::string> available_monitors() const override;
    [[nodiscard]] std::expected<std::optional<Monitor>, std::string> primary_monitor() const override;
    void emit(std::optional<std::string> target, const std::string& event, const Json& payload) override;
    [[nodiscard]] std::expected<void, std::string> create_menu_item(const std::string& id,
                                                                    const std::string& text) override;
    [[nodiscard]] std::expected<void, std::string> set_menu_item_text(const std::string& id,
                                                                      const std::string& text) override;
    [[nodiscard]] std::expected<std::string, std::string> menu_item_text(const std::string& id) const override;
    // The headless application has no menu until one is set.
    std::optional<AppMenu> application_menu() const override;
    [[nodiscard]] std::expected<void, std::string> set_application_menu(std::optional<AppMenu> menu) override;
    [[nodiscard]] std::expected<void, std::string> create_tray(const TrayConfig& config) override;
    bool has_tray(const std::string& id) const override;
    [[nodiscard]] std::expected<void, std::string> set_tray_tooltip(const std::string& id,
                                                                    std::optional<std::string> tooltip) override;
    [[nodiscard]] std::expected<void, std::string> set_tray_visible(const std::string& id, bool visible) override;
    [[nodiscard]] std::expected<void, std::string> register_shortcut(const std::string& shortcut) override;
    [[nodiscard]] std::expected<void, std::string> unregister_shortcut(const std::string& shortcut) override;
    bool is_shortcut_registered(const std::string& shortcut) const override;
    void message_dialog(const std::string& title, const std::string& text, DialogKind kind) override;
    void show_application() override;
    [[nodiscard]] std::expected<std::filesystem::path, std::string> resource_dir() const override;
    [[nodiscard]] std::expected<void, std::string> restart_possible() const override;
    [[nodiscard]] std::expected<void, std::string> emit_possible(const std::string& event) const override;

    // Ends the process with an internal error when called off the main thread.
    void on_main_thread_only(const char* operation) const;
    // The injected failure of `operation`, if any. Throws an injected exception, so it is
    // called before any lock is taken.
    [[nodiscard]] std::expected<void, std::string> check(const std::string& operation) const;
    Monitor monitor_at(PhysicalPosition at) const;
    // The monitor whose logical area holds `at`, else the first; the caller holds m_mutex.
    Monitor monitor_at(LogicalPosition at) const;
    // The windows whose top-left corner lies on `monitor`; the caller holds m_mutex.
    std::vector<std::string> windows_on(const Monitor& monitor) const;
    // Moves each window by its offset and queues its Moved event; the caller holds m_mutex.
    void move_windows(const std::vector<std::pair<std::string, PhysicalPosition>>& moves);
    // Starts the transition `op` of window `label`; the caller holds m_mutex.
    void begin_transition(const std::string& label, WindowOp op);
    // Main thread: the window takes the state and frame `op` leads to.
    void complete_transition(const std::string& label, WindowOp op);

    mutable std::mutex m_failing_mutex;
    std::map<std::string, Failure> m_failing;  // guarded by m_failing_mutex

    // Guards every record below: the main thread writes them, tests read them.
    mutable std::mutex m_mutex;
    std::vector<std::string> m_order;  // window labels in creation order
    std::unordered_map<std::string, WindowSnapshot> m_windows;
    std::vector<Monitor> m_monitors;
    // The frame a window had before it was maximized or put into full screen.
    struct Frame {
        PhysicalPosition outer_position;
        PhysicalSize inner_size;
        PhysicalSize outer_size;
    };
    std::unordered_map<std::string, Frame> m_normal_frames;
    // A window's minimum and maximum inner size as configured, in logical units, which
    // hold on every monitor.
    struct Limits {
        std::optional<LogicalSize> min;
        std::optional<LogicalSize> max;
    };
    std::unordered_map<std::string, Limits> m_limits;
    Transitions m_transitions = Transitions::Complete;
    std::chrono::nanoseconds m_transition_delay{0};
    std::shared_ptr<const base::Clock> m_transition_clock;
    std::shared_ptr<base::Sleeper> m_transition_sleeper;
    std::vector<Emitted> m_emits;
    std::vector<DialogRecord> m_dialogs;
    std::unordered_map<std::string, std::string> m_menu_items;
    std::optional<AppMenu> m_application_menu;
    std::unordered_map<std::string, TrayRecord> m_trays;
    std::set<std::string> m_shortcuts;
    std::optional<std::filesystem::path> m_resource_dir;
    int m_application_shown = 0;
};

}  // namespace shell::headless
