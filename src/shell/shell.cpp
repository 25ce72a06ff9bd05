#include "shell/shell.hpp"

#include "shell/runtime.hpp"

namespace shell {

// ---- Resolver ----

Resolver::Resolver(std::function<void(Reply)> send) : m_shared(std::make_shared<Shared>()) {
    m_shared->send = std::move(send);
}

bool Resolver::reply(Reply reply) const {
    if (m_shared->done.exchange(true)) return false;
    if (m_shared->send) m_shared->send(std::move(reply));
    return true;
}

bool Resolver::replied() const { return m_shared->done.load(); }

AccessCheck local_origin_only(std::string local_origin) {
    return [local_origin = std::move(local_origin)](const InvokeRequest& request) -> std::expected<void, std::string> {
        if (request.origin == local_origin) return {};
        return std::unexpected("Command " + request.command + " not allowed by ACL");
    };
}

// ---- Window ----

namespace {

template <class F>
auto from_snapshot(const Runtime& runtime, const std::string& label, F field)
    -> std::expected<decltype(field(std::declval<const WindowSnapshot&>())), std::string> {
    auto snapshot = runtime.window_snapshot(label);
    if (!snapshot) return std::unexpected(snapshot.error());
    return field(*snapshot);
}

}  // namespace


Window::Window(std::string label, std::shared_ptr<Runtime> runtime)
    : m_label(std::move(label)), m_runtime(std::move(runtime)) {}

std::expected<WindowSnapshot, std::string> Window::snapshot() const { return m_runtime->window_snapshot(m_label); }

std::expected<std::string, std::string> Window::url() const {
    return from_snapshot(*m_runtime, m_label, [](const WindowSnapshot& s) { return s.url; });
}

std::expected<void, std::string> Window::show() const { return m_runtime->window_op(m_label, Runtime::WindowOp::Show); }
std::expected<void, std::string> Window::hide() const { return m_runtime->window_op(m_label, Runtime::WindowOp::Hide); }
std::expected<void, std::string> Window::set_focus() const {
    return m_runtime->window_op(m_label, Runtime::WindowOp::Focus);
}
std::expected<void, std::string> Window::minimize() const {
    return m_runtime->window_op(m_label, Runtime::WindowOp::Minimize);
}
std::expected<void, std::string> Window::unminimize() const {
    return m_runtime->window_op(m_label, Runtime::WindowOp::Unminimize);
}
std::expected<void, std::string> Window::maximize() const {
    return m_runtime->window_op(m_label, Runtime::WindowOp::Maximize);
}
std::expected<void, std::string> Window::unmaximize() const {
    return m_runtime->window_op(m_label, Runtime::WindowOp::Unmaximize);
}
std::expected<void, std::string> Window::set_fullscreen(bool on) const {
    return m_runtime->window_op(m_label, on ? Runtime::WindowOp::EnterFullscreen : Runtime::WindowOp::ExitFullscreen);
}
std::expected<void, std::string> Window::set_position(PhysicalPosition at) const {
    return m_runtime->set_window_position(m_label, at);
}
std::expected<void, std::string> Window::set_size(PhysicalSize size) const {
    return m_runtime->set_window_size(m_label, size);
}

std::expected<void, std::string> Window::close() const {
    if (!m_runtime->window_snapshot(m_label)) return std::unexpected(std::string("window not found"));
    WindowEvent event;
    event.kind = WindowEventKind::CloseRequested;
    auto runtime = m_runtime;
    auto label = m_label;
    return runtime->post([runtime, label, event] { runtime->deliver_window_event(label, event); });
}

std::expected<void, std::string> Window::destroy() const { return m_runtime->destroy_window(m_label); }

std::expected<std::optional<Monitor>, std::string> Window::current_monitor() const {
    return m_runtime->window_monitor(m_label);
}


std::expected<bool, std::string> Window::is_visible() const {
    return from_snapshot(*m_runtime, m_label, [](const WindowSnapshot& s) { return s.visible; });
}
std::expected<bool, std::string> Window::is_minimized() const {
    return from_snapshot(*m_runtime, m_label, [](const WindowSnapshot& s) { return s.minimized; });
}
std::expected<bool, std::string> Window::is_maximized() const {
    return from_snapshot(*m_runtime, m_label, [](const WindowSnapshot& s) { return s.maximized; });
}
std::expected<bool, std::string> Window::is_fullscreen() const {
    return from_snapshot(*m_runtime, m_label, [](const WindowSnapshot& s) { return s.fullscreen; });
}
std::expected<bool, std::string> Window::is_focused() const {
    return from_snapshot(*m_runtime, m_label, [](const WindowSnapshot& s) { return s.focused; });
}
std::expected<PhysicalPosition, std::string> Window::outer_position() const {
    return from_snapshot(*m_runtime, m_label, [](const WindowSnapshot& s) { return s.outer_position; });
}
std::expected<PhysicalSize, std::string> Window::inner_size() const {
    return from_snapshot(*m_runtime, m_label, [](const WindowSnapshot& s) { return s.inner_size; });
}
std::expected<PhysicalSize, std::string> Window::outer_size() const {
    return from_snapshot(*m_runtime, m_label, [](const WindowSnapshot& s) { return s.outer_size; });
}
std::expected<double, std::string> Window::scale_factor() const {
    return from_snapshot(*m_runtime, m_label, [](const WindowSnapshot& s) { return s.scale_factor; });
}

// ---- Menu items and tray icons ----

MenuItem::MenuItem(std::string id, std::shared_ptr<Runtime> runtime)
    : m_id(std::move(id)), m_runtime(std::move(runtime)) {}

std::expected<void, std::string> MenuItem::set_text(const std::string& text) const {
    return m_runtime->set_menu_item_text(m_id, text);
}

std::expected<std::string, std::string> MenuItem::text() const { return m_runtime->menu_item_text(m_id); }

TrayIcon::TrayIcon(std::string id, std::shared_ptr<Runtime> runtime)
    : m_id(std::move(id)), m_runtime(std::move(runtime)) {}

std::expected<void, std::string> TrayIcon::set_tooltip(std::optional<std::string> tooltip) const {
    return m_runtime->set_tray_tooltip(m_id, std::move(tooltip));
}

std::expected<void, std::string> TrayIcon::set_visible(bool visible) const {
    return m_runtime->set_tray_visible(m_id, visible);
}

// ---- App ----

App::App(std::shared_ptr<Runtime> runtime) : m_runtime(std::move(runtime)) {}

StateRegistry& App::states() const { return m_runtime->states(); }

std::optional<Window> App::get_window(const std::string& label) const {
    if (!m_runtime->window_snapshot(label)) return std::nullopt;
    return Window(label, m_runtime);
}

std::vector<Window> App::windows() const {
    std::vector<Window> out;
    for (auto& label : m_runtime->window_labels()) out.emplace_back(label, m_runtime);
    return out;
}

std::expected<Window, std::string> App::create_window(const shell::WindowConfig& config) const {
    auto created = m_runtime->create_window(config);
    if (!created) return std::unexpected(created.error());
    return Window(config.label, m_runtime);
}

void App::emit(const std::string& event, const Json& payload) const { m_runtime->emit(std::nullopt, event, payload); }

void App::emit_to(const std::string& label, const std::string& event, const Json& payload) const {
    m_runtime->emit(label, event, payload);
}

std::expected<MenuItem, std::string> App::create_menu_item(const std::string& id, const std::string& text) const {
    auto created = m_runtime->create_menu_item(id, text);
    if (!created) return std::unexpected(created.error());
    return MenuItem(id, m_runtime);
}

std::expected<TrayIcon, std::string> App::create_tray(TrayConfig config) const {
    auto created = m_runtime->create_tray(config);
    if (!created) return std::unexpected(created.error());
    return TrayIcon(config.id, m_runtime);
}

std::optional<AppMenu> App::application_menu() const { return m_runtime->application_menu(); }

std::expected<void, std::string> App::set_application_menu(std::optional<AppMenu> menu) const {
    return m_runtime->set_application_menu(std::move(menu));
}

std::optional<TrayIcon> App::tray_by_id(const std::string& id) const {
    if (!m_runtime->has_tray(id)) return std::nullopt;
    return TrayIcon(id, m_runtime);
}

std::expected<void, std::string> App::register_shortcut(const std::string& shortcut) const {
    return m_runtime->register_shortcut(shortcut);
}

std::expected<void, std::string> App::unregister_shortcut(const std::string& shortcut) const {
    return m_runtime->unregister_shortcut(shortcut);
}

bool App::is_shortcut_registered(const std::string& shortcut) const {
    return m_runtime->is_shortcut_registered(shortcut);
}

void App::message_dialog(const std::string& title, const std::string& text, DialogKind kind) const {
    m_runtime->message_dialog(title, text, kind);
}

void App::show_application() const { m_runtime->show_application(); }

std::expected<std::filesystem::path, std::string> App::resource_dir() const { return m_runtime->resource_dir(); }

std::expected<void, std::string> App::run_on_main_thread(std::function<void()> task) const {
    if (m_runtime->is_main_thread()) {
        task();
        return {};
    }
    return m_runtime->post(std::move(task));
}

bool App::is_main_thread() const { return m_runtime->is_main_thread(); }

void App::exit(int code) const { m_runtime->request_exit(code); }

void App::restart() const { m_runtime->request_restart(); }

const shell::AppContext& App::context() const { return m_runtime->context(); }

// ---- Builder ----

Builder::Builder() : m_states(std::make_shared<StateRegistry>()) {}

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

Builder& Builder::on_window_event(WindowEventHandler handler) {
    m_window_event = std::move(handler);
    return *this;
}

Builder& Builder::access_check(AccessCheck check) {
    m_access_check = std::move(check);
    return *this;
}

}  // namespace shell
