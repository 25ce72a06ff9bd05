#pragma once
// The web-view application shell the host is written against. Parts of the host see
// only these handles; a backend (the headless one here) implements Runtime.
//
// Threads: every handle is cheap to copy and may be used from any thread. Window,
// tray, menu, shortcut and dialog operations run on the main thread: called there they
// run at once, called elsewhere they are posted there and awaited (runtime.hpp says
// which thread is the main thread before the loop starts).
//
// Lifetime: handles do not keep the application alive. Once the event loop has ended,
// or the runtime is gone, their operations fail with "the event loop has ended" (those
// without an error value do nothing or answer as if nothing were there).

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <utility>

#include "shell/app_menu.hpp"
#include "shell/context.hpp"
#include "base/log.hpp"
#include "shell/types.hpp"
#include "shell/url.hpp"

namespace shell {

class App;
class Runtime;

// The failure of every operation asked after the event loop has ended.
inline constexpr std::string_view loop_ended_error = "the event loop has ended";

// Runs `work`. An exception that escapes it does not end the process: it is reported
// through base::report_error, and its text comes back: "internal error: " and what() of
// a standard exception, or "internal error: unknown exception". Nothing when `work`
// returned normally. Any thread. For the places where requests enter the host.
[[nodiscard]] std::optional<std::string> contain_exceptions(const std::function<void()>& work);

struct WindowSnapshot {
    std::string label;
    std::string url;
    std::string title;
    bool visible = false;
    bool minimized = false;
    bool maximized = false;
    bool fullscreen = false;
    bool focused = false;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    PhysicalPosition outer_position;
    PhysicalSize inner_size;
    PhysicalSize outer_size;
    std::optional<PhysicalSize> min_inner_size;
    std::optional<PhysicalSize> max_inner_size;
    double scale_factor = 1.0;
    bool ignores_cursor_events = false;
    std::vector<std::string> scripts;  // document-start scripts injected into every frame
};

// What Window's show, hide, focus, minimize, maximize and full-screen operations ask
// of the backend.
enum class WindowOp { Show, Hide, Focus, Minimize, Unminimize, Maximize, Unmaximize, EnterFullscreen, ExitFullscreen };

// What Window's state queries ask of the backend.
enum class WindowQuery {
    IsVisible,
    IsMinimized,
    IsMaximized,
    IsFullscreen,
    IsFocused,
    OuterPosition,
    InnerSize,
    OuterSize,
    ScaleFactor
};

// Whether clicks on a window reach it, or pass through to the windows below.
enum class CursorEvents { Receive, Ignore };

// A web-view window by label. Operations fail with the window system's text, with
// "window not found" once the window is gone, or with "the event loop has ended".
class Window {
public:
    Window(std::string label, std::weak_ptr<Runtime> runtime);

    const std::string& label() const { return m_label; }
    [[nodiscard]] std::expected<WindowSnapshot, std::string> snapshot() const;
    [[nodiscard]] std::expected<std::string, std::string> url() const;

    [[nodiscard]] std::expected<void, std::string> show() const;
    [[nodiscard]] std::expected<void, std::string> hide() const;
    [[nodiscard]] std::expected<void, std::string> set_focus() const;
    [[nodiscard]] std::expected<void, std::string> minimize() const;
    [[nodiscard]] std::expected<void, std::string> unminimize() const;
    [[nodiscard]] std::expected<void, std::string> maximize() const;
    [[nodiscard]] std::expected<void, std::string> unmaximize() const;
    [[nodiscard]] std::expected<void, std::string> set_fullscreen(bool on) const;
    [[nodiscard]] std::expected<void, std::string> set_position(PhysicalPosition at) const;
    [[nodiscard]] std::expected<void, std::string> set_size(PhysicalSize size) const;
    // The same in logical units. The window system converts them with the scale of the
    // monitor the window goes to (the one that holds `at`; for a size, the one the window
    // sits on), not with the scale of the monitor the window leaves.
    [[nodiscard]] std::expected<void, std::string> set_logical_position(LogicalPosition at) const;
    [[nodiscard]] std::expected<void, std::string> set_logical_size(LogicalSize size) const;
    [[nodiscard]] std::expected<void, std::string> set_cursor_events(CursorEvents events) const;
    // Asks to close: the close-requested event may prevent it.
    [[nodiscard]] std::expected<void, std::string> close() const;
    // Destroys at once, without a close-requested event.
    [[nodiscard]] std::expected<void, std::string> destroy() const;
    [[nodiscard]] std::expected<std::optional<Monitor>, std::string> current_monitor() const;

    [[nodiscard]] std::expected<bool, std::string> is_visible() const;
    [[nodiscard]] std::expected<bool, std::string> is_minimized() const;
    [[nodiscard]] std::expected<bool, std::string> is_maximized() const;
    [[nodiscard]] std::expected<bool, std::string> is_fullscreen() const;
    [[nodiscard]] std::expected<bool, std::string> is_focused() const;
    [[nodiscard]] std::expected<PhysicalPosition, std::string> outer_position() const;
    [[nodiscard]] std::expected<PhysicalSize, std::string> inner_size() const;
    [[nodiscard]] std::expected<PhysicalSize, std::string> outer_size() const;
    [[nodiscard]] std::expected<double, std::string> scale_factor() const;

private:
    [[nodiscard]] std::expected<void, std::string> apply(WindowOp op) const;
    [[nodiscard]] std::expected<WindowSnapshot, std::string> query(WindowQuery query) const;

    std::string m_label;
    std::weak_ptr<Runtime> m_runtime;
};

class MenuItem {
public:
    MenuItem(std::string id, std::weak_ptr<Runtime> runtime);
    const std::string& id() const { return m_id; }
    [[nodiscard]] std::expected<void, std::string> set_text(const std::string& text) const;
    [[nodiscard]] std::expected<std::string, std::string> text() const;

private:
    std::string m_id;
    std::weak_ptr<Runtime> m_runtime;
};

using MenuHandler = std::function<void(App, const std::string& item_id)>;

struct TrayConfig {
    std::string id;
    Bytes icon_rgba;  // square RGBA image
    std::uint32_t icon_size = 32;
    bool icon_as_template = false;
    std::vector<MenuItem> menu;
    std::optional<std::string> tooltip;
    bool show_menu_on_left_click = true;
    MenuHandler on_menu_event;
};

class TrayIcon {
public:
    TrayIcon(std::string id, std::weak_ptr<Runtime> runtime);
    const std::string& id() const { return m_id; }
    [[nodiscard]] std::expected<void, std::string> set_tooltip(std::optional<std::string> tooltip) const;
    [[nodiscard]] std::expected<void, std::string> set_visible(bool visible) const;

private:
    std::string m_id;
    std::weak_ptr<Runtime> m_runtime;
};

struct InvokeRequest {
    std::string command;
    InvokeBody body;
    Window window;
    std::string origin;
    Resolver resolver;
};

// A shell plugin: a name, a script run at document start in every frame, a
// navigation hook, a set-up routine and commands called as "plugin:<name>|<command>".
struct Plugin {
    std::string name;
    std::string frame_script;
    // Asked on the main thread before every navigation of a window's top document or of
    // a frame in it, with the destination as the shell's URL parser reads it; returns
    // false to cancel the navigation.
    std::function<bool(const Window&, const Url& url)> on_navigation;
    std::function<std::expected<void, std::string>(App)> setup;
    // Answers "plugin:<name>|<command>"; returns false when the plugin has no such command.
    std::function<bool(App, const std::string& command, InvokeRequest&)> on_invoke;
    // A second launch of the program, with its arguments and working directory.
    std::function<void(App, const std::vector<std::string>& args, const std::string& cwd)> on_second_instance;
    // A registered global shortcut was pressed or released.
    std::function<void(App, const std::string& shortcut, ShortcutState)> on_global_shortcut;
};

// A plugin with a name and nothing else yet.
inline Plugin plugin_named(std::string name) {
    Plugin plugin;
    plugin.name = std::move(name);
    return plugin;
}

// The program's invoke handler: returns false when it does not know the command.
using InvokeHandler = std::function<bool(App, InvokeRequest&)>;
using RunHandler = std::function<void(App, const RunEvent&)>;
using WindowEventHandler = std::function<void(App, const Window&, const WindowEvent&)>;
using SetupHandler = std::function<std::expected<void, std::string>(App)>;
// Decides before any handler whether a page may call a command; the error is the rejection.
using AccessCheck = std::function<std::expected<void, std::string>(const InvokeRequest&)>;

// A check that refuses every call whose page origin is not exactly `local_origin`.
AccessCheck local_origin_only(std::string local_origin);

// Managed states by type, at most one instance each. Safe from any thread.
class StateRegistry {
public:
    template <class T>
    void manage(std::shared_ptr<T> value) {
        std::lock_guard lock(m_mutex);
        if (!m_states.emplace(std::type_index(typeid(T)), std::move(value)).second) {
            base::internal_error(std::string("state already managed: ") + typeid(T).name());
        }
    }
    template <class T>
    std::shared_ptr<T> try_state() const {
        std::lock_guard lock(m_mutex);
        auto it = m_states.find(std::type_index(typeid(T)));
        return it == m_states.end() ? nullptr : std::static_pointer_cast<T>(it->second);
    }

private:
    mutable std::mutex m_mutex;
    std::unordered_map<std::type_index, std::shared_ptr<void>> m_states;
};

// The application handle. It does not keep the application alive (see the top of
// this file); what it answers once the runtime is gone is said with each method.
class App {
public:
    // A handle of `runtime`, whose context it keeps so that context() stays valid.
    explicit App(const std::shared_ptr<Runtime>& runtime);

    // Managed states. state<T>() ends the process with an internal error when T was
    // never registered, or the runtime is gone; try_state<T>() returns null then. A
    // second manage<T>() of one type is an internal error; a state managed after the
    // runtime is gone is dropped.
    template <class T>
    void manage(std::shared_ptr<T> value) const {
        if (auto registry = states()) registry->manage<T>(std::move(value));
    }
    template <class T>
    std::shared_ptr<T> try_state() const {
        auto registry = states();
        return registry ? registry->try_state<T>() : nullptr;
    }
    template <class T>
    std::shared_ptr<T> state() const {
        auto value = try_state<T>();
        if (!value) base::internal_error(std::string("state not managed: ") + typeid(T).name());
        return value;
    }

    // The window `label`, or nothing when it is not open (or the loop has ended).
    std::optional<Window> get_window(const std::string& label) const;
    // The open windows in the order they were created (none once the loop has ended).
    std::vector<Window> windows() const;
    [[nodiscard]] std::expected<Window, std::string> create_window(const shell::WindowConfig& config) const;

    // The monitors in the window system's order, and the primary one (the one with the
    // menu bar; none when the system reports no monitor).
    [[nodiscard]] std::expected<std::vector<Monitor>, std::string> available_monitors() const;
    [[nodiscard]] std::expected<std::optional<Monitor>, std::string> primary_monitor() const;

    // Calls `on_entered` on the main thread each time `window` has entered full screen,
    // whoever asked for it, until the observer is removed; the window system's
    // confirmation that the transition is complete. Fails with "window not found".
    [[nodiscard]] std::expected<ObserverId, std::string> observe_fullscreen_entered(
        const Window& window, std::function<void()> on_entered) const;
    // Removing an observer that is gone already does nothing.
    void remove_fullscreen_observer(ObserverId id) const;

    // Events to the pages: to every window, or to the window with that label. From a
    // thread other than the main thread the event is queued there without waiting, so
    // the caller may hold a lock; after the loop has ended it is dropped.
    void emit(const std::string& event, const Json& payload) const;
    void emit_to(const std::string& label, const std::string& event, const Json& payload) const;

    [[nodiscard]] std::expected<MenuItem, std::string> create_menu_item(const std::string& id,
                                                                        const std::string& text) const;
    // The application menu, or none when the application has none (or the loop has ended).
    std::optional<AppMenu> application_menu() const;
    // Replaces the application menu (none removes it).
    [[nodiscard]] std::expected<void, std::string> set_application_menu(std::optional<AppMenu> menu) const;
    // Creates the tray icon; clicks on its menu go to `config.on_menu_event` on the main
    // thread.
    [[nodiscard]] std::expected<TrayIcon, std::string> create_tray(TrayConfig config) const;
    std::optional<TrayIcon> tray_by_id(const std::string& id) const;

    [[nodiscard]] std::expected<void, std::string> register_shortcut(const std::string& shortcut) const;
    [[nodiscard]] std::expected<void, std::string> unregister_shortcut(const std::string& shortcut) const;
    // False also once the loop has ended.
    bool is_shortcut_registered(const std::string& shortcut) const;

    // Shows a message dialog and returns when it is dismissed; after the loop has ended
    // nothing is shown.
    void message_dialog(const std::string& title, const std::string& text, DialogKind kind = DialogKind::Info) const;

    // Whether this application runs on a desktop that opens targets and shows file
    // choosers (false on the headless backend). Any thread. Once the loop has ended the
    // operations below fail with the loop's error whatever this says.
    bool has_desktop() const;
    // Hands `target` to the desktop's default handler; fails with the desktop's text
    // when none can be started, or "no desktop".
    [[nodiscard]] std::expected<void, std::string> open_with_desktop(const std::string& target,
                                                                     DesktopTarget kind) const;
    // Shows `path` selected in the file manager, or opens its folder; as open_with_desktop.
    // Waits for the file manager's answer (which may take seconds while the session bus
    // starts one) on the calling thread, not on the main thread: call it elsewhere.
    [[nodiscard]] std::expected<void, std::string> reveal_with_desktop(const std::string& path) const;
    // Shows a modal file chooser and returns the chosen paths, or nothing when the user
    // cancelled; "no desktop" without one.
    [[nodiscard]] std::expected<std::optional<std::vector<std::string>>, std::string> choose_files(
        const FileDialogOptions& options) const;

    // Brings the application to the front (unhides it).
    void show_application() const;

    // Any thread, and without waiting for the main thread.
    [[nodiscard]] std::expected<std::filesystem::path, std::string> resource_dir() const;

    // Runs `task` at once on the main thread, or queues it there from another thread.
    // Fails with "the event loop has ended" once the loop has ended.
    [[nodiscard]] std::expected<void, std::string> run_on_main_thread(std::function<void()> task) const;
    bool is_main_thread() const;

    // Asks the event loop to end with `code`, through the exit-requested and exit events.
    void exit(int code) const;
    // Restarts the program. Off the main thread the exit handlers run first. Fails when
    // the restart cannot be asked for (the event loop has ended, or the backend refuses
    // it); the program then runs on as before.
    [[nodiscard]] std::expected<void, std::string> restart() const;

    // The context the application was built from; valid as long as this handle lives.
    const shell::AppContext& context() const { return *m_context; }
    // The runtime, or null once it is gone.
    std::shared_ptr<Runtime> runtime() const { return m_runtime.lock(); }

private:
    std::shared_ptr<StateRegistry> states() const;
    void send(std::optional<std::string> target, const std::string& event, const Json& payload) const;
    std::weak_ptr<Runtime> m_runtime;
    std::shared_ptr<const shell::AppContext> m_context;
};

// Makes the backend an application runs on: a runtime that implements the platform
// operations, not yet adopted. Called once, by Builder::build, on the thread that builds.
using BackendFactory = std::function<std::expected<std::shared_ptr<Runtime>, std::string>()>;

// Collects everything the application is built from.
class Builder {
public:
    Builder();
    Builder& plugin(Plugin plugin);
    template <class T>
    Builder& manage(std::shared_ptr<T> value) {
        m_states->manage<T>(std::move(value));
        return *this;
    }
    Builder& setup(SetupHandler handler);
    Builder& invoke_handler(InvokeHandler handler);
    // Names the argument of `command` that carries bytes (an array of numbers 0 to 255
    // from a page), so that the bridge reads it from the text straight into a binary
    // value (shell/invoke_text.hpp). One per command; a later call replaces it.
    Builder& byte_array_argument(std::string command, std::string key);
    Builder& on_window_event(WindowEventHandler handler);
    // Replaces the check made from the context's access rules (or, for a context without
    // rules, local_origin_only of the context's origin).
    Builder& access_check(AccessCheck check);

    // Builds the application on the backend that `backend` makes, with the windows of
    // the context (created hidden or shown as configured). The calling thread is the
    // main thread until the event loop starts; the set-up routine runs when it starts.
    // Returns the one owner of the application: handles do not keep it alive. Fails
    // with the backend's error, or with the window system's when a window cannot be
    // made.
    [[nodiscard]] std::expected<std::shared_ptr<Runtime>, std::string> build(shell::AppContext context,
                                                                             const BackendFactory& backend);

    const std::vector<Plugin>& plugins() const { return m_plugins; }

private:
    friend class Runtime;
    std::vector<Plugin> m_plugins;
    std::shared_ptr<StateRegistry> m_states;
    SetupHandler m_setup;
    InvokeHandler m_invoke;
    std::unordered_map<std::string, std::string> m_byte_arguments;
    WindowEventHandler m_window_event;
    std::optional<AccessCheck> m_access_check;
};

}  // namespace shell
