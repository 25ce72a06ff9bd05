#pragma once
// The shared layer of the shell and the contract of its backends. Runtime owns the event
// loop, the managed states and the dispatch of requests and events; a backend derives
// from it and supplies the platform operations, the protected virtual methods below.
//
// The main thread. Until run_loop starts, the thread that built the runtime (the one
// that called Builder::build and so the backend factory) is the main thread: building
// the context's windows and preparing a runtime before its loop are main-thread work.
// From then on the thread that runs the loop is, and once the loop has ended there is
// none. Whoever hands the loop to another thread (the test harness does) makes no calls
// from the building thread until the loop has started.
//
// Every backend operation is called on the main thread only. The handles (App, Window,
// MenuItem, TrayIcon) carry each call there through on_main, so a backend implements
// main-thread methods only, as a real toolkit requires. Three operations differ: emit is
// posted to the main thread without waiting when called elsewhere, so that a caller may
// emit while it holds a lock the main thread waits for; resource_dir touches no window
// system and is called from any thread; reveal_with_desktop is called on the caller's
// thread, as it waits for another program's answer, and takes to the main thread only
// what needs the window system.
//
// Ownership. Builder::build hands out the one owning pointer. Handles hold weak
// references and fail with "the event loop has ended" once the runtime is gone, so a
// managed state that keeps a handle does not keep the application alive.

#include <condition_variable>
#include <deque>
#include <exception>
#include <future>
#include <map>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>

#include "shell/asset_protocol.hpp"
#include "shell/shell.hpp"

namespace shell {

class Runtime : public std::enable_shared_from_this<Runtime> {
public:
    virtual ~Runtime() = default;

    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // A handle of this application; it does not keep the runtime alive.
    App app();
    StateRegistry& states() { return *m_states; }
    const shell::AppContext& context() const { return *m_context; }
    const std::vector<Plugin>& plugins() const { return m_plugins; }
    // The plugins' document-start scripts, in plugin order, leaving out plugins without one.
    std::vector<std::string> frame_scripts() const;

    // ---- The event loop ----

    // Makes the calling thread the main thread, runs the plugins' and the program's
    // set-up, delivers Ready and then runs queued tasks until the loop ends. Returns the
    // exit code. A failed set-up logs the error and ends the loop with code 1, without
    // Ready and without the exit events. Runs once per runtime (a second call is an
    // internal error).
    int run_loop(RunHandler handler);

    // Queues `task` for the main thread. Any thread. Tasks run in the order they were
    // queued; a task queued before the loop starts runs after the set-up and Ready.
    // Fails with "the event loop has ended" once the loop has ended; tasks still queued
    // then are destroyed without running.
    [[nodiscard]] std::expected<void, std::string> post(std::function<void()> task);

    // Runs `op` on the main thread and returns its result. Any thread. On the main thread
    // `op` runs at once (so a handler may call it again without waiting for itself);
    // elsewhere it is queued and awaited, and an exception it throws comes back out of
    // this call. `op` returns std::expected<T, std::string>; the result is the error
    // "the event loop has ended" when the loop has ended, or ends before `op` runs.
    // Called off the main thread before the loop starts, it waits until the loop runs.
    template <class F>
    [[nodiscard]] std::invoke_result_t<F&> on_main(F op);

    // Whether the calling thread is the main thread (see above). Any thread.
    bool is_main_thread() const;
    bool loop_ended() const;

    // Asks the loop to end with `code` through the exit-requested and exit events.
    // Any thread; the request is queued, so it takes effect after the tasks before it.
    void request_exit(int code);
    // Ends the loop for a restart of the program: on the main thread at once and without
    // the exit events; from another thread queued, through them. Fails when the restart
    // cannot be asked for: the loop has ended, or the backend refuses it.
    [[nodiscard]] std::expected<void, std::string> request_restart();
    bool restart_requested() const { return m_restart_requested; }
    // Ends the loop at once with `code`, without the exit-requested and exit events;
    // queued tasks are dropped. Main thread only (elsewhere an internal error). Used where
    // the program must stop without its exit handlers (a failed set-up, the end of a test).
    void end_loop(int code);

    // ---- Deliveries from the platform (or the test harness) ----
    // Main thread only unless noted; called elsewhere they end the process with an
    // internal error.

    // A page calls a command. The access check runs first; its refusal is the reply.
    // Then "plugin:<name>|<command>" goes to that plugin and anything else to the
    // program's invoke handler; an unknown command is rejected with "Command <name> not
    // found". An exception that escapes a handler does not end the process: it is
    // reported and the request is rejected with "internal error: <what>".
    void deliver_invoke(InvokeRequest request);
    // The arguments of a request body as the bridge reads them for `command`
    // (shell::read_arguments with the byte argument the command named). Any thread.
    [[nodiscard]] std::expected<Json, std::string> read_invoke_arguments(const std::string& command,
                                                                       std::string_view text) const;
    // A window event. A close request that no handler prevented destroys the window and
    // is followed by the Destroyed event.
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
    // A request of a page for an "asset" URL with that path. Any thread. An exception
    // while serving it is reported and answered with status 500.
    shell::AssetResponse asset_request(std::string_view url_path, const shell::HttpHeaders& headers);

    using WindowOp = shell::WindowOp;

protected:
    // Records the calling thread as the main thread until the loop starts.
    Runtime();

    // Hands the window system's confirmation that window `label` has entered full
    // screen to its observers. Main thread; backends call it once the transition is
    // complete.
    void notify_entered_fullscreen(const std::string& label);

    // ---- Backend operations ----
    // Each is called on the main thread only (see the top of this file), except where
    // it says otherwise, and never after the loop has ended. A backend need not lock
    // for the shell's sake. Failures come back as the window system's text; the texts
    // named here are those the program relies on. A failed operation leaves things as
    // they were. None of them calls back into the program.

    // The labels of the open windows, in the order they were created.
    virtual std::vector<std::string> window_labels() const = 0;
    // What the window `label` shows and how it is placed; "window not found" when no
    // window of that label is open.
    [[nodiscard]] virtual std::expected<WindowSnapshot, std::string> window_snapshot(
        const std::string& label) const = 0;
    // The snapshot that answers the state query `query` of window `label`. By default
    // the whole snapshot; a backend that asks the window system query by query (or fails
    // one of them on purpose) overrides it.
    [[nodiscard]] virtual std::expected<WindowSnapshot, std::string> window_query(const std::string& label,
                                                                                 WindowQuery query) const {
        (void)query;
        return window_snapshot(label);
    }
    // Opens the window `config` describes, shown or hidden as configured, with every
    // plugin's frame script injected at document start in each of its frames. A
    // relative URL is a page of the context's local origin. Fails with "a webview with
    // label `<label>` already exists" when the label is taken.
    [[nodiscard]] virtual std::expected<void, std::string> create_window(const shell::WindowConfig& config) = 0;
    // Shows, hides, focuses (taking the focus from every other window), minimizes,
    // maximizes or puts into full screen, or undoes that; "window not found".
    [[nodiscard]] virtual std::expected<void, std::string> window_op(const std::string& label, WindowOp op) = 0;
    // Moves the outer frame's top-left corner to `at` (physical pixels); "window not found".
    [[nodiscard]] virtual std::expected<void, std::string> set_window_position(const std::string& label,
                                                                               PhysicalPosition at) = 0;
    // Resizes the inner area to `size` (physical pixels), kept within the window's
    // minimum and maximum; "window not found".
    [[nodiscard]] virtual std::expected<void, std::string> set_window_size(const std::string& label,
                                                                           PhysicalSize size) = 0;
    // The same in logical units: the position converted with the scale of the monitor
    // that holds it (the first monitor when none does), the size with the scale of the
    // monitor the window sits on, and the size kept within the window's minimum and
    // maximum in logical units; "window not found".
    [[nodiscard]] virtual std::expected<void, std::string> set_window_logical_position(const std::string& label,
                                                                                       LogicalPosition at) = 0;
    [[nodiscard]] virtual std::expected<void, std::string> set_window_logical_size(const std::string& label,
                                                                                   LogicalSize size) = 0;
    // Lets clicks reach the window, or pass through it; "window not found".
    [[nodiscard]] virtual std::expected<void, std::string> set_window_cursor_events(const std::string& label,
                                                                                    CursorEvents events) = 0;
    // Closes the window at once, with no close-requested event; the label is free again.
    // "window not found".
    [[nodiscard]] virtual std::expected<void, std::string> destroy_window(const std::string& label) = 0;
    // The monitors in the system's order; the primary one (none when there is none).
    [[nodiscard]] virtual std::expected<std::vector<Monitor>, std::string> available_monitors() const = 0;
    [[nodiscard]] virtual std::expected<std::optional<Monitor>, std::string> primary_monitor() const = 0;
    // The monitor that holds the window's top-left corner (the first monitor when none
    // does), or nothing when the system reports no monitor; "window not found".
    [[nodiscard]] virtual std::expected<std::optional<Monitor>, std::string> window_monitor(
        const std::string& label) const = 0;

    // Hands `event` with `payload` to the pages of window `target`, or of every window.
    // Never fails; a page that does not listen ignores it. Main thread; the shared layer
    // posts it there without waiting, so an emitter may hold locks.
    virtual void emit(std::optional<std::string> target, const std::string& event, const Json& payload) = 0;

    // Makes the menu item `id` with `text` (replacing one of that id), ready to be put
    // into a tray's menu.
    [[nodiscard]] virtual std::expected<void, std::string> create_menu_item(const std::string& id,
                                                                            const std::string& text) = 0;
    // Changes the text of menu item `id` wherever it is shown; "menu item not found".
    [[nodiscard]] virtual std::expected<void, std::string> set_menu_item_text(const std::string& id,
                                                                              const std::string& text) = 0;
    // "menu item not found".
    [[nodiscard]] virtual std::expected<std::string, std::string> menu_item_text(const std::string& id) const = 0;
    // The application menu (the menu bar's menus with their items and key equivalents),
    // or nothing when the application has none.
    virtual std::optional<AppMenu> application_menu() const = 0;
    // Replaces the application menu (none removes it).
    [[nodiscard]] virtual std::expected<void, std::string> set_application_menu(std::optional<AppMenu> menu) = 0;
    // Shows the tray icon `config.id` with its image, tooltip and menu (replacing one of
    // that id). Clicks on its menu come back through deliver_menu_event, which the
    // shared layer routes to `config.on_menu_event`.
    [[nodiscard]] virtual std::expected<void, std::string> create_tray(const TrayConfig& config) = 0;
    virtual bool has_tray(const std::string& id) const = 0;
    // Sets or removes the tooltip; "tray icon not found".
    [[nodiscard]] virtual std::expected<void, std::string> set_tray_tooltip(const std::string& id,
                                                                            std::optional<std::string> tooltip) = 0;
    // "tray icon not found".
    [[nodiscard]] virtual std::expected<void, std::string> set_tray_visible(const std::string& id, bool visible) = 0;

    // Registers a global shortcut; its presses and releases come back through
    // deliver_shortcut. Fails with "<shortcut> is already registered" for one registered.
    [[nodiscard]] virtual std::expected<void, std::string> register_shortcut(const std::string& shortcut) = 0;
    // Unregistering a shortcut that is not registered succeeds.
    [[nodiscard]] virtual std::expected<void, std::string> unregister_shortcut(const std::string& shortcut) = 0;
    virtual bool is_shortcut_registered(const std::string& shortcut) const = 0;

    // Shows a modal message dialog and returns when the user has dismissed it.
    virtual void message_dialog(const std::string& title, const std::string& text, DialogKind kind) = 0;
    // ---- The desktop ----
    // A backend on a real desktop hands targets and file choices to it; one without (the
    // headless backend) keeps the defaults, under which has_desktop is false and the
    // three operations fail with "no desktop", and the plugins keep their own record.

    // Whether the operations below reach a desktop. Any thread.
    virtual bool has_desktop() const { return false; }
    // Hands `target` to the desktop's default handler for its kind (a URL's scheme, a
    // path's content type). Fails with the desktop's text when no handler can be started.
    [[nodiscard]] virtual std::expected<void, std::string> open_with_desktop(const std::string& target,
                                                                             DesktopTarget kind) {
        (void)target;
        (void)kind;
        return std::unexpected(std::string("no desktop"));
    }
    // Shows the file or folder `path` selected in its folder: through the file manager
    // when one answers, else by opening the containing folder with its default handler.
    // Any thread (see above); waits for the file manager's answer.
    [[nodiscard]] virtual std::expected<void, std::string> reveal_with_desktop(const std::string& path) {
        (void)path;
        return std::unexpected(std::string("no desktop"));
    }
    // Shows a modal file chooser and returns once the user has answered: the chosen
    // absolute paths, or nothing when the user cancelled.
    [[nodiscard]] virtual std::expected<std::optional<std::vector<std::string>>, std::string> choose_files(
        const FileDialogOptions& options) {
        (void)options;
        return std::unexpected(std::string("no desktop"));
    }

    // Brings the application to the front and unhides it.
    virtual void show_application() = 0;
    // Whether the program may be restarted now; a backend that knows it cannot start the
    // program again says why. Any thread.
    [[nodiscard]] virtual std::expected<void, std::string> restart_possible() const { return {}; }
    // Whether an emit of `event` may go out, asked on the emitter's thread before the
    // event is carried out or queued for the main thread; an error drops the event, and
    // an exception comes out of the emit. Any thread. Real backends take every event; the
    // headless one injects faults here.
    [[nodiscard]] virtual std::expected<void, std::string> emit_possible(const std::string& event) const {
        (void)event;
        return {};
    }
    // The folder that holds the application's resources. Any thread: it touches no
    // window system. Fails with the system's text when it cannot be found.
    [[nodiscard]] virtual std::expected<std::filesystem::path, std::string> resource_dir() const = 0;

    // ---- The backend's own event loop ----
    // A toolkit that must run its own loop on the main thread overrides these two; the
    // defaults wait on the shell's task queue.

    // Runs queued tasks until the loop ends; called on the main thread after Ready. An
    // override iterates the toolkit's loop and calls run_queued_tasks when woken.
    virtual void run_main_loop();
    // Called from any thread after a task was queued and once the loop has ended, so that
    // an overriding loop wakes up. Must not run tasks itself.
    virtual void wake_main_loop() {}
    // Runs the tasks queued now, in order, until none is left or the loop has ended.
    // Main thread.
    void run_queued_tasks();

private:
    friend class App;
    friend class Window;
    friend class MenuItem;
    friend class TrayIcon;
    friend class Builder;

    enum class Route { Here, Queue, Ended };
    enum class ExitEvents { Skip, Deliver };

    // Takes what the builder collected; called once by Builder::build.
    void adopt(Builder& builder, shell::AppContext context);
    // Where a call for the main thread goes from the calling thread.
    Route route() const;
    void require_main_thread(std::string_view what) const;
    void remember_menu_handler(const std::string& tray_id, MenuHandler handler);
    void run_tasks_until_ended();
    ObserverId add_fullscreen_observer(const std::string& label, std::function<void()> on_entered);
    void exit_now(int code, ExitEvents events);

    std::shared_ptr<const shell::AppContext> m_context = std::make_shared<const shell::AppContext>();
    std::vector<Plugin> m_plugins;
    std::shared_ptr<StateRegistry> m_states = std::make_shared<StateRegistry>();
    SetupHandler m_setup;
    InvokeHandler m_invoke;
    std::unordered_map<std::string, std::string> m_byte_arguments;  // set before the loop starts
    WindowEventHandler m_window_event;
    AccessCheck m_access_check;
    RunHandler m_run_handler;

    mutable std::mutex m_loop_mutex;
    std::condition_variable m_loop_wake;
    std::deque<std::function<void()>> m_tasks;  // guarded by m_loop_mutex
    std::thread::id m_main_thread;               // guarded by m_loop_mutex
    bool m_loop_started = false;                 // guarded by m_loop_mutex
    bool m_loop_ended = false;                   // guarded by m_loop_mutex
    bool m_exiting = false;                      // main thread only
    std::optional<int> m_exit_code;              // main thread only
    std::atomic<bool> m_restart_requested{false};

    struct FullscreenObserver {
        std::string label;
        std::function<void()> on_entered;
    };
    std::map<ObserverId, FullscreenObserver> m_fullscreen_observers;  // main thread only
    ObserverId m_next_observer = 0;                                  // main thread only

    std::mutex m_menu_mutex;
    std::unordered_map<std::string, MenuHandler> m_menu_handlers;  // guarded by m_menu_mutex
};

template <class F>
std::invoke_result_t<F&> Runtime::on_main(F op) {
    using Result = std::invoke_result_t<F&>;
    switch (route()) {
    case Route::Ended: return Result(std::unexpect, std::string(loop_ended_error));
    case Route::Here: return op();
    case Route::Queue: break;
    }
    auto promise = std::make_shared<std::promise<Result>>();
    auto future = promise->get_future();
    // An exception of `op` is handed over whole: the main thread lets go of it before the
    // caller may go on, so that the caller's thread alone ends its life. (Kept in the
    // promise, it would end with the task on the main thread, perhaps after the caller
    // read it, through reference counts that no race detector sees.)
    auto thrown = std::make_shared<std::exception_ptr>();
    auto posted = post([promise, thrown, op = std::move(op)]() mutable {
        std::exception_ptr error;
        try {
            promise->set_value(op());
            return;
        } catch (...) {
            error = std::current_exception();
        }
        *thrown = std::move(error);
        promise->set_value(Result(std::unexpect, std::string()));
    });
    if (!posted) return Result(std::unexpect, posted.error());
    promise.reset();  // the queued task owns the only promise; a dropped task breaks it
    try {
        Result result = future.get();
        if (*thrown) std::rethrow_exception(std::exchange(*thrown, nullptr));
        return result;
    } catch (const std::future_error&) {
        return Result(std::unexpect, std::string(loop_ended_error));
    }
}

}  // namespace shell
