/*
 * Carries calls made through the program's handles to the one runtime behind them and turns its
 * answers into values or error texts. A handle holds only a weak reference. Most calls lock it and
 * go through Runtime::on_main, which runs a backend operation on the main thread and waits for the
 * result. Emits from other threads, close requests and exit requests are queued without waiting.
 * Builder collects plugins and handlers, and build hands them to a fresh runtime before it opens
 * the configured windows. For requests, Resolver lets one reply through, and contain_exceptions
 * turns an escaped exception into an error text.
 */
#include "shell/shell.hpp"

#include <exception>
#include <new>

#include "shell/runtime.hpp"

namespace shell {

// ---- Resolver ----

Resolver::Resolver(std::function<void(Reply)> send) : m_shared(std::make_shared<Shared>()) {
    // The send function and the done flag live in one shared object, so copies of a resolver count
    // as one when it comes to who replied first.
    m_shared->send = std::move(send);
}

// The exchange is atomic: when two threads reply at once, one reads false and sends, the other
// reads true, drops its reply and gets false back. The flag is set before the send function runs,
// so a second reply made from inside that function is refused too.
bool Resolver::reply(Reply reply) const {
    if (m_shared->done.exchange(true)) return false;
    // With an empty send function nothing goes out, yet the request still counts as replied and
    // the caller gets true.
    if (m_shared->send) m_shared->send(std::move(reply));
    return true;
}

// True can be seen while the reply is still being sent, because the flag is set first.
bool Resolver::replied() const { return m_shared->done.load(); }

// The origins are compared as whole strings, so even a trailing slash on one side makes the check
// refuse. The origin is moved into the returned function, which therefore does not depend on the
// caller's string.
AccessCheck local_origin_only(std::string local_origin) {
    return [local_origin = std::move(local_origin)](const InvokeRequest& request) -> std::expected<void, std::string> {
        if (request.origin == local_origin) return {};
        return std::unexpected("Command " + request.command + " not allowed by ACL");
    };
}

// Returns nothing when the work finished normally, otherwise the text to reject the request with.
// A std::runtime_error("disk full"), for example, is reported as "disk full" and comes back as
// "internal error: disk full".
std::optional<std::string> contain_exceptions(const std::function<void()>& work) {
    std::string what;
    try {
        work();
        return std::nullopt;
    } catch (const std::exception& e) {
        // Copied inside the handler, because the text belongs to the exception, which may be gone
        // once the handler is left.
        what = e.what();
    } catch (...) {
        // A thrown value that does not derive from std::exception offers no text to pass on.
        what = "unknown exception";
    }
    // Reporting allocates; after a std::bad_alloc the memory may just have come back,
    // and if it has not, the request still gets its reply below.
    try {
        base::report_error(what);
    } catch (...) {
    }
    return "internal error: " + what;
}

namespace {

// Runs `op` with the runtime on the main thread; "the event loop has ended" once the
// runtime is gone.
template <class F>
auto with_runtime(const std::weak_ptr<Runtime>& weak, F op) -> std::invoke_result_t<F&, Runtime&> {
    using Result = std::invoke_result_t<F&, Runtime&>;
    // This strong reference is held until the call returns, so the runtime cannot be destroyed
    // while the operation is queued or running.
    const auto runtime = weak.lock();
    if (!runtime) return Result(std::unexpect, std::string(loop_ended_error));
    // Capturing by reference works here and in the callers' lambdas because on_main does not
    // return while the operation can still run. Off the main thread the caller is blocked
    // meanwhile, so it must not hold a lock that the main thread may need.
    return runtime->on_main([&] { return op(*runtime); });
}

// One field of a window's snapshot.
template <class F>
auto snapshot_field(const std::expected<WindowSnapshot, std::string>& snapshot, F field)
    -> std::expected<std::decay_t<decltype(field(std::declval<const WindowSnapshot&>()))>, std::string> {
    // The error of the failed call is passed on unchanged, and the field function runs only when
    // there is a snapshot. The decayed result type makes the value a copy, so it outlives the
    // temporary snapshot it was read from.
    if (!snapshot) return std::unexpected(snapshot.error());
    return field(*snapshot);
}

}  // namespace

// ---- Window ----
//
// Lambdas below call the backend's protected operations: they are written inside the
// members of friends of Runtime and share their access.

Window::Window(std::string label, std::weak_ptr<Runtime> runtime)
    : m_label(std::move(label)), m_runtime(std::move(runtime)) {}

// All fields come from one call on the main thread, so use this when several values must belong to
// the same moment.
std::expected<WindowSnapshot, std::string> Window::snapshot() const {
    return with_runtime(m_runtime, [&](Runtime& r) { return r.window_snapshot(m_label); });
}

std::expected<std::string, std::string> Window::url() const {
    return snapshot_field(snapshot(), [](const WindowSnapshot& s) { return s.url; });
}

// Also yields a whole snapshot, but tells the backend which question is being asked, so that it
// can answer or fail each query separately. The single-value getters below use it, except for the
// URL, which is read from the plain snapshot.
std::expected<WindowSnapshot, std::string> Window::query(WindowQuery query) const {
    return with_runtime(m_runtime, [&](Runtime& r) { return r.window_query(m_label, query); });
}

std::expected<void, std::string> Window::apply(WindowOp op) const {
    return with_runtime(m_runtime, [&](Runtime& r) { return r.window_op(m_label, op); });
}

std::expected<void, std::string> Window::show() const { return apply(WindowOp::Show); }
std::expected<void, std::string> Window::hide() const { return apply(WindowOp::Hide); }
std::expected<void, std::string> Window::set_focus() const { return apply(WindowOp::Focus); }
std::expected<void, std::string> Window::minimize() const { return apply(WindowOp::Minimize); }
std::expected<void, std::string> Window::unminimize() const { return apply(WindowOp::Unminimize); }
std::expected<void, std::string> Window::maximize() const { return apply(WindowOp::Maximize); }
std::expected<void, std::string> Window::unmaximize() const { return apply(WindowOp::Unmaximize); }
std::expected<void, std::string> Window::set_fullscreen(bool on) const {
    return apply(on ? WindowOp::EnterFullscreen : WindowOp::ExitFullscreen);
}
std::expected<void, std::string> Window::set_position(PhysicalPosition at) const {
    return with_runtime(m_runtime, [&](Runtime& r) { return r.set_window_position(m_label, at); });
}
std::expected<void, std::string> Window::set_size(PhysicalSize size) const {
    return with_runtime(m_runtime, [&](Runtime& r) { return r.set_window_size(m_label, size); });
}
// No conversion happens on this side: the scale depends on a monitor, which the backend looks up
// on the main thread in the same step as the move.
std::expected<void, std::string> Window::set_logical_position(LogicalPosition at) const {
    return with_runtime(m_runtime, [&](Runtime& r) { return r.set_window_logical_position(m_label, at); });
}
std::expected<void, std::string> Window::set_logical_size(LogicalSize size) const {
    return with_runtime(m_runtime, [&](Runtime& r) { return r.set_window_logical_size(m_label, size); });
}
std::expected<void, std::string> Window::set_cursor_events(CursorEvents events) const {
    return with_runtime(m_runtime, [&](Runtime& r) { return r.set_window_cursor_events(m_label, events); });
}

// Success means that the request was queued, not that the window is closed: a handler may still
// prevent it. The snapshot is taken only to report an unknown label or an ended loop at once. Off
// the main thread that check waits for the main thread, although the close event itself is not
// awaited.
std::expected<void, std::string> Window::close() const {
    if (auto open = snapshot(); !open) return std::unexpected(open.error());
    // Locked anew, since the snapshot call released its own reference and the runtime may have
    // gone since.
    const auto runtime = m_runtime.lock();
    if (!runtime) return std::unexpected(std::string(loop_ended_error));
    WindowEvent event;
    event.kind = WindowEventKind::CloseRequested;
    // Queued even on the main thread: the close request arrives as an event of its own.
    // The queue belongs to the runtime, so its tasks never outlive it.
    return runtime->post([r = runtime.get(), label = m_label, event] { r->deliver_window_event(label, event); });
}

// Unlike close, this sends no close request first, so no handler can prevent it.
std::expected<void, std::string> Window::destroy() const {
    return with_runtime(m_runtime, [&](Runtime& r) { return r.destroy_window(m_label); });
}

// Three outcomes are possible: an error, success with a monitor, and success with nothing when the
// system reports no monitor. Callers have to test both layers.
std::expected<std::optional<Monitor>, std::string> Window::current_monitor() const {
    return with_runtime(m_runtime, [&](Runtime& r) { return r.window_monitor(m_label); });
}

// Each of these getters makes its own trip to the main thread, so the window may change between
// two of them, for example between reading its position and its size.
std::expected<bool, std::string> Window::is_visible() const {
    return snapshot_field(query(WindowQuery::IsVisible), [](const WindowSnapshot& s) { return s.visible; });
}
std::expected<bool, std::string> Window::is_minimized() const {
    return snapshot_field(query(WindowQuery::IsMinimized), [](const WindowSnapshot& s) { return s.minimized; });
}
std::expected<bool, std::string> Window::is_maximized() const {
    return snapshot_field(query(WindowQuery::IsMaximized), [](const WindowSnapshot& s) { return s.maximized; });
}
std::expected<bool, std::string> Window::is_fullscreen() const {
    return snapshot_field(query(WindowQuery::IsFullscreen), [](const WindowSnapshot& s) { return s.fullscreen; });
}
std::expected<bool, std::string> Window::is_focused() const {
    return snapshot_field(query(WindowQuery::IsFocused), [](const WindowSnapshot& s) { return s.focused; });
}
std::expected<PhysicalPosition, std::string> Window::outer_position() const {
    return snapshot_field(query(WindowQuery::OuterPosition), [](const WindowSnapshot& s) { return s.outer_position; });
}
std::expected<PhysicalSize, std::string> Window::inner_size() const {
    return snapshot_field(query(WindowQuery::InnerSize), [](const WindowSnapshot& s) { return s.inner_size; });
}
std::expected<PhysicalSize, std::string> Window::outer_size() const {
    return snapshot_field(query(WindowQuery::OuterSize), [](const WindowSnapshot& s) { return s.outer_size; });
}
std::expected<double, std::string> Window::scale_factor() const {
    return snapshot_field(query(WindowQuery::ScaleFactor), [](const WindowSnapshot& s) { return s.scale_factor; });
}

// ---- Menu items and tray icons ----

MenuItem::MenuItem(std::string id, std::weak_ptr<Runtime> runtime)
    : m_id(std::move(id)), m_runtime(std::move(runtime)) {}

// The handle stores the id and not the item, so it reaches whatever item bears that id at the time
// of the call.
std::expected<void, std::string> MenuItem::set_text(const std::string& text) const {
    return with_runtime(m_runtime, [&](Runtime& r) { return r.set_menu_item_text(m_id, text); });
}

std::expected<std::string, std::string> MenuItem::text() const {
    return with_runtime(m_runtime, [&](Runtime& r) { return r.menu_item_text(m_id); });
}

TrayIcon::TrayIcon(std::string id, std::weak_ptr<Runtime> runtime)
    : m_id(std::move(id)), m_runtime(std::move(runtime)) {}

std::expected<void, std::string> TrayIcon::set_tooltip(std::optional<std::string> tooltip) const {
    return with_runtime(m_runtime, [&](Runtime& r) { return r.set_tray_tooltip(m_id, tooltip); });
}

std::expected<void, std::string> TrayIcon::set_visible(bool visible) const {
    return with_runtime(m_runtime, [&](Runtime& r) { return r.set_tray_visible(m_id, visible); });
}

// ---- App ----

App::App(const std::shared_ptr<Runtime>& runtime) : m_runtime(runtime), m_context(runtime->m_context) {}

// Null once the runtime is gone, so callers must test it. The pointer returned shares ownership:
// it keeps the registry alive, though not the runtime. The lookup does not go through the main
// thread and still works after the loop has ended.
std::shared_ptr<StateRegistry> App::states() const {
    const auto runtime = m_runtime.lock();
    return runtime ? runtime->m_states : nullptr;
}

// Every failure becomes an empty result, so nothing here can mean an ended loop as well as an
// unknown label. A returned handle is no promise that the window stays open; its later calls
// report that themselves.
std::optional<Window> App::get_window(const std::string& label) const {
    auto open = with_runtime(m_runtime, [&](Runtime& r) { return r.window_snapshot(label); });
    if (!open) return std::nullopt;
    return Window(label, m_runtime);
}

std::vector<Window> App::windows() const {
    // The return type is spelled out because the backend's list cannot fail, while with_runtime
    // needs a result that can carry an error.
    auto labels = with_runtime(m_runtime, [](Runtime& r) -> std::expected<std::vector<std::string>, std::string> {
        return r.window_labels();
    });
    std::vector<Window> out;
    // An ended loop looks the same to the caller as an application without windows.
    if (!labels) return out;
    for (auto& label : *labels) out.emplace_back(label, m_runtime);
    return out;
}

std::expected<Window, std::string> App::create_window(const shell::WindowConfig& config) const {
    auto created = with_runtime(m_runtime, [&](Runtime& r) { return r.create_window(config); });
    if (!created) return std::unexpected(created.error());
    return Window(config.label, m_runtime);
}

std::expected<std::vector<Monitor>, std::string> App::available_monitors() const {
    return with_runtime(m_runtime, [](Runtime& r) { return r.available_monitors(); });
}

std::expected<std::optional<Monitor>, std::string> App::primary_monitor() const {
    return with_runtime(m_runtime, [](Runtime& r) { return r.primary_monitor(); });
}

std::expected<ObserverId, std::string> App::observe_fullscreen_entered(const Window& window,
                                                                      std::function<void()> on_entered) const {
    // The check and the registration happen in one step on the main thread, so the window cannot
    // be closed between them by another main-thread task. The callback can be moved out of the
    // captured reference because this lambda runs at most once.
    return with_runtime(m_runtime, [&](Runtime& r) -> std::expected<ObserverId, std::string> {
        if (auto open = r.window_snapshot(window.label()); !open) return std::unexpected(open.error());
        return r.add_fullscreen_observer(window.label(), std::move(on_entered));
    });
}

void App::remove_fullscreen_observer(ObserverId id) const {
    (void)with_runtime(m_runtime, [&](Runtime& r) -> std::expected<void, std::string> {
        // Erasing an unknown id does nothing, so removing an observer twice has no effect. It is
        // done on the main thread because the map is used there without a lock.
        r.m_fullscreen_observers.erase(id);
        return {};
    });
}

// Delivers to one window or, without a target, to every window. The caller is not told when an
// event is dropped, be it because the runtime is gone, the backend refuses the event or the loop
// has ended.
void App::send(std::optional<std::string> target, const std::string& event, const Json& payload) const {
    const auto runtime = m_runtime.lock();
    if (!runtime) return;
    if (!runtime->emit_possible(event)) return;
    // On the main thread the event goes out before this call returns, and so ahead of events that
    // other threads queued earlier and that have not run yet.
    if (runtime->is_main_thread()) {
        runtime->emit(std::move(target), event, payload);
        return;
    }
    // Not awaited: the emitter may hold a lock that the main thread is waiting for. The
    // queue belongs to the runtime, so its tasks never outlive it.
    (void)runtime->post(
        [r = runtime.get(), target = std::move(target), event, payload] { r->emit(target, event, payload); });
}

void App::emit(const std::string& event, const Json& payload) const { send(std::nullopt, event, payload); }

void App::emit_to(const std::string& label, const std::string& event, const Json& payload) const {
    send(label, event, payload);
}

std::expected<MenuItem, std::string> App::create_menu_item(const std::string& id, const std::string& text) const {
    auto created = with_runtime(m_runtime, [&](Runtime& r) { return r.create_menu_item(id, text); });
    if (!created) return std::unexpected(created.error());
    return MenuItem(id, m_runtime);
}

// The handler is stored only after the backend has made the icon, so a failed replacement leaves
// the earlier handler in place. Both steps run in one main-thread call, and menu events are
// delivered on that thread too, so no click can be delivered between them.
std::expected<TrayIcon, std::string> App::create_tray(TrayConfig config) const {
    auto created = with_runtime(m_runtime, [&](Runtime& r) -> std::expected<void, std::string> {
        if (auto made = r.create_tray(config); !made) return made;
        r.remember_menu_handler(config.id, config.on_menu_event);
        return {};
    });
    if (!created) return std::unexpected(created.error());
    return TrayIcon(config.id, m_runtime);
}

std::optional<AppMenu> App::application_menu() const {
    auto menu = with_runtime(m_runtime, [&](Runtime& r) -> std::expected<std::optional<AppMenu>, std::string> {
        return r.application_menu();
    });
    // The outer test is for a failed call; the value inside may itself be empty when there is no
    // menu. Both reach the caller as nothing.
    if (!menu) return std::nullopt;
    return std::move(*menu);
}

std::expected<void, std::string> App::set_application_menu(std::optional<AppMenu> menu) const {
    return with_runtime(m_runtime, [&](Runtime& r) { return r.set_application_menu(std::move(menu)); });
}

std::optional<TrayIcon> App::tray_by_id(const std::string& id) const {
    auto found =
        with_runtime(m_runtime, [&](Runtime& r) -> std::expected<bool, std::string> { return r.has_tray(id); });
    // The first test covers a call that could not be made, the second an id without a tray icon.
    if (!found || !*found) return std::nullopt;
    return TrayIcon(id, m_runtime);
}

std::expected<void, std::string> App::register_shortcut(const std::string& shortcut) const {
    return with_runtime(m_runtime, [&](Runtime& r) { return r.register_shortcut(shortcut); });
}

std::expected<void, std::string> App::unregister_shortcut(const std::string& shortcut) const {
    return with_runtime(m_runtime, [&](Runtime& r) { return r.unregister_shortcut(shortcut); });
}

bool App::is_shortcut_registered(const std::string& shortcut) const {
    auto registered = with_runtime(m_runtime, [&](Runtime& r) -> std::expected<bool, std::string> {
        return r.is_shortcut_registered(shortcut);
    });
    // Also false when the loop has ended and the question could not be asked.
    return registered.value_or(false);
}

// Blocks the calling thread until the user has dismissed the dialog. When the loop has ended no
// dialog appears, and the caller is not told.
void App::message_dialog(const std::string& title, const std::string& text, DialogKind kind) const {
    (void)with_runtime(m_runtime, [&](Runtime& r) -> std::expected<void, std::string> {
        r.message_dialog(title, text, kind);
        return {};
    });
}

// Asked directly on the calling thread, with no test for an ended loop, so a true answer does not
// mean that a following desktop operation will succeed.
bool App::has_desktop() const {
    const auto runtime = m_runtime.lock();
    return runtime && runtime->has_desktop();
}

std::expected<void, std::string> App::open_with_desktop(const std::string& target, DesktopTarget kind) const {
    return with_runtime(m_runtime, [&](Runtime& r) { return r.open_with_desktop(target, kind); });
}

std::expected<void, std::string> App::reveal_with_desktop(const std::string& path) const {
    const auto runtime = m_runtime.lock();
    // The ended loop is tested here because this call bypasses on_main, which does it for the
    // others. Going through on_main would hold up the main thread while the file manager answers.
    if (!runtime || runtime->loop_ended()) return std::unexpected(std::string(loop_ended_error));
    return runtime->reveal_with_desktop(path);
}

std::expected<std::optional<std::vector<std::string>>, std::string> App::choose_files(
    const FileDialogOptions& options) const {
    return with_runtime(m_runtime, [&](Runtime& r) { return r.choose_files(options); });
}

void App::show_application() const {
    (void)with_runtime(m_runtime, [](Runtime& r) -> std::expected<void, std::string> {
        r.show_application();
        return {};
    });
}

// Needs only a living runtime, so unlike the window operations it still works after the loop has
// ended.
std::expected<std::filesystem::path, std::string> App::resource_dir() const {
    const auto runtime = m_runtime.lock();
    if (!runtime) return std::unexpected(std::string(loop_ended_error));
    return runtime->resource_dir();
}

// On the main thread the task has finished when this returns, and an exception it throws reaches
// the caller. Elsewhere success means only that it was queued; if the loop ends first, it is
// destroyed without running.
std::expected<void, std::string> App::run_on_main_thread(std::function<void()> task) const {
    const auto runtime = m_runtime.lock();
    if (!runtime) return std::unexpected(std::string(loop_ended_error));
    if (runtime->is_main_thread()) {
        task();
        return {};
    }
    // Queued and not awaited, unlike the window operations.
    return runtime->post(std::move(task));
}

bool App::is_main_thread() const {
    const auto runtime = m_runtime.lock();
    return runtime && runtime->is_main_thread();
}

// Returns before the exit takes effect, even on the main thread, so the code after the call still
// runs. Does nothing once the runtime is gone.
void App::exit(int code) const {
    if (const auto runtime = m_runtime.lock()) runtime->request_exit(code);
}

std::expected<void, std::string> App::restart() const {
    const auto runtime = m_runtime.lock();
    if (!runtime) return std::unexpected(std::string(loop_ended_error));
    return runtime->request_restart();
}

// ---- Builder ----

Builder::Builder() : m_states(std::make_shared<StateRegistry>()) {}

// Plugins add up in the order of these calls, which is also the order of their frame scripts. The
// handler setters below instead keep only the last value given.
Builder& Builder::plugin(Plugin plugin) {
    m_plugins.push_back(std::move(plugin));
    return *this;
}

Builder& Builder::setup(SetupHandler handler) {
    m_setup = std::move(handler);
    return *this;
}

Builder& Builder::invoke_handler(InvokeHandler handler) {
    m_invoke = std::move(handler);
    return *this;
}

// A command has at most one such argument: naming a second key for the same command replaces the
// first.
Builder& Builder::byte_array_argument(std::string command, std::string key) {
    m_byte_arguments[std::move(command)] = std::move(key);
    return *this;
}

Builder& Builder::on_window_event(WindowEventHandler handler) {
    m_window_event = std::move(handler);
    return *this;
}

Builder& Builder::access_check(AccessCheck check) {
    m_access_check = std::move(check);
    return *this;
}

std::expected<std::shared_ptr<Runtime>, std::string> Builder::build(shell::AppContext context,
                                                                    const BackendFactory& backend) {
    auto made = backend();
    if (!made) return std::unexpected(made.error());
    std::shared_ptr<Runtime> runtime = std::move(*made);
    if (!runtime) base::internal_error("the backend factory made no runtime");
    // Copied first, because the next statement moves the context away. The runtime takes over the
    // plugins and the context before any window opens, since a new window needs the plugins' frame
    // scripts and the local origin.
    auto windows = context.windows;
    runtime->adopt(*this, std::move(context));
    // This thread is the main thread until the loop starts, so the windows are made here.
    for (const auto& window : windows) {
        // Windows not marked for creation stay in the context as mere descriptions; nothing is
        // opened for them here.
        if (!window.create) continue;
        // The first failure ends the build. If the second of three windows fails, the first has
        // been opened, the third is never tried, and the caller gets the error instead of a
        // runtime.
        if (auto created = runtime->create_window(window); !created) return std::unexpected(created.error());
    }
    return runtime;
}

}  // namespace shell
