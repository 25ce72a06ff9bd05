#pragma once
// The backend side of the shell. Runtime owns the event loop, the managed states and
// the dispatch of requests and events; a backend supplies the platform operations.

#include <condition_variable>
#include <deque>
#include <future>
#include <set>
#include <thread>

#include "shell/asset_protocol.hpp"
#include "shell/shell.hpp"

namespace shell {

class Runtime : public std::enable_shared_from_this<Runtime> {
public:
    virtual ~Runtime() = default;

    App app();
    StateRegistry& states() { return *m_states; }
    const shell::AppContext& context() const { return m_context; }
    const std::vector<Plugin>& plugins() const { return m_plugins; }

    // Event loop. run_loop makes the calling thread the main thread, runs the plugins'
    // and the program's set-up, delivers Ready and then runs queued tasks until an exit
    // request is granted. Returns the exit code. A failed set-up logs the error and
    // ends the loop with code 1.
    int run_loop(RunHandler handler);
    std::expected<void, std::string> post(std::function<void()> task);
    bool is_main_thread() const;
    bool loop_ended() const;
    void request_exit(int code);
    void request_restart();
    bool restart_requested() const { return m_restart_requested; }
    // Ends the loop at once with `code`, without the exit-requested and exit events.
    // Main thread only.
    void end_loop(int code) { exit_now(code, false); }
    // After the loop has ended: drops states, plugins and handlers, which may hold
    // handles of the application and so keep it alive.
    void release();

    // Runs `op` on the main thread and waits for its result.
    template <class R>
    std::expected<R, std::string> on_main(std::function<std::expected<R, std::string>()> op) {
        if (is_main_thread()) return op();
        auto promise = std::make_shared<std::promise<std::expected<R, std::string>>>();
        auto future = promise->get_future();
        auto posted = post([promise, op = std::move(op)] { promise->set_value(op()); });
        if (!posted) return std::unexpected(posted.error());
        promise.reset();  // the queued task owns the only promise; a dropped task breaks it
        try {
            return future.get();
        } catch (const std::future_error&) {
            return std::unexpected(std::string("the event loop has ended"));
        }
    }

    // Deliveries from the platform (or the test harness). Each runs on the main thread.
    void deliver_invoke(InvokeRequest request);
    void deliver_window_event(const std::string& label, const WindowEvent& event);
    void deliver_run_event(const RunEvent& event);
    void deliver_menu_event(const std::string& tray_id, const std::string& item_id);
    void deliver_shortcut(const std::string& shortcut, ShortcutState state);
    void deliver_second_instance(const std::vector<std::string>& args, const std::string& cwd);
    // Parses the destination and asks every plugin's navigation hook; false cancels.
    // A destination the URL parser refuses is cancelled without asking.
    bool deliver_navigation(const std::string& label, const std::string& url);
    // Files and folders the user dropped on a window: they join the asset scope and the
    // file-system plugin's scope until the program ends. Any thread.
    void deliver_file_drop(const std::string& label, const std::vector<std::string>& paths);
    // A request of a page for an "asset" URL with that path. Any thread.
    shell::AssetResponse asset_request(std::string_view url_path, const shell::HttpHeaders& headers);

    // Platform operations, by window label, tray id or menu item id.
    virtual std::vector<std::string> window_labels() const = 0;
    virtual std::expected<WindowSnapshot, std::string> window_snapshot(const std::string& label) const = 0;
    virtual std::expected<void, std::string> create_window(const shell::WindowConfig& config) = 0;
    enum class WindowOp { Show, Hide, Focus, Minimize, Unminimize, Maximize, Unmaximize, EnterFullscreen, ExitFullscreen };
    virtual std::expected<void, std::string> window_op(const std::string& label, WindowOp op) = 0;
    virtual std::expected<void, std::string> set_window_position(const std::string& label, PhysicalPosition at) = 0;
    virtual std::expected<void, std::string> set_window_size(const std::string& label, PhysicalSize size) = 0;
    virtual std::expected<void, std::string> destroy_window(const std::string& label) = 0;
    virtual std::expected<std::optional<Monitor>, std::string> window_monitor(const std::string& label) const = 0;

    virtual void emit(std::optional<std::string> target, const std::string& event, const Json& payload) = 0;

    virtual std::expected<void, std::string> create_menu_item(const std::string& id, const std::string& text) = 0;
    virtual std::expected<void, std::string> set_menu_item_text(const std::string& id, const std::string& text) = 0;
    virtual std::expected<std::string, std::string> menu_item_text(const std::string& id) const = 0;
    virtual std::optional<AppMenu> application_menu() const = 0;
    [[nodiscard]] virtual std::expected<void, std::string> set_application_menu(std::optional<AppMenu> menu) = 0;
    virtual std::expected<void, std::string> create_tray(const TrayConfig& config) = 0;
    virtual bool has_tray(const std::string& id) const = 0;
    virtual std::expected<void, std::string> set_tray_tooltip(const std::string& id, std::optional<std::string> tooltip) = 0;
    virtual std::expected<void, std::string> set_tray_visible(const std::string& id, bool visible) = 0;

    virtual std::expected<void, std::string> register_shortcut(const std::string& shortcut) = 0;
    virtual std::expected<void, std::string> unregister_shortcut(const std::string& shortcut) = 0;
    virtual bool is_shortcut_registered(const std::string& shortcut) const = 0;

    virtual void message_dialog(const std::string& title, const std::string& text, DialogKind kind) = 0;
    virtual void show_application() = 0;
    virtual std::expected<std::filesystem::path, std::string> resource_dir() const = 0;

protected:
    Runtime() = default;
    // Takes what the builder collected; called once by Builder::build.
    void adopt(Builder& builder, shell::AppContext context);
    friend class Builder;

    // Menu handlers of tray icons, by tray id; kept by the generic part.
    void remember_menu_handler(const std::string& tray_id, MenuHandler handler);

private:
    void run_tasks_until_ended();
    void exit_now(int code, bool through_handlers);

    shell::AppContext m_context;
    std::vector<Plugin> m_plugins;
    std::shared_ptr<StateRegistry> m_states = std::make_shared<StateRegistry>();
    SetupHandler m_setup;
    InvokeHandler m_invoke;
    WindowEventHandler m_window_event;
    AccessCheck m_access_check;
    RunHandler m_run_handler;

    mutable std::mutex m_loop_mutex;
    std::condition_variable m_loop_wake;
    std::deque<std::function<void()>> m_tasks;  // guarded by m_loop_mutex
    bool m_loop_started = false;                 // guarded by m_loop_mutex
    bool m_loop_ended = false;                   // guarded by m_loop_mutex
    bool m_exiting = false;                      // main thread only
    std::optional<int> m_exit_code;              // main thread only
    std::thread::id m_main_thread;
    std::atomic<bool> m_restart_requested{false};

    std::mutex m_menu_mutex;
    std::unordered_map<std::string, MenuHandler> m_menu_handlers;  // guarded by m_menu_mutex
};

}  // namespace shell
