#include "shell/runtime.hpp"

#include "base/log.hpp"
#include "shell/access.hpp"
#include "shell/invoke_text.hpp"

namespace shell {

Runtime::Runtime() : m_main_thread(std::this_thread::get_id()) {}

App Runtime::app() { return App(shared_from_this()); }

void Runtime::adopt(Builder& builder, shell::AppContext context) {
    m_context = std::make_shared<const shell::AppContext>(std::move(context));
    m_plugins = std::move(builder.m_plugins);
    m_states = builder.m_states;
    m_setup = std::move(builder.m_setup);
    m_invoke = std::move(builder.m_invoke);
    m_byte_arguments = std::move(builder.m_byte_arguments);
    m_window_event = std::move(builder.m_window_event);
    if (builder.m_access_check) {
        m_access_check = std::move(*builder.m_access_check);
    } else if (m_context->access_rules) {
        m_access_check = [this](const InvokeRequest& request) -> std::expected<void, std::string> {
            auto decided = check_request(*m_context->access_rules, *m_context, request);
            if (!decided) return std::unexpected(std::move(decided.error()));
            return {};
        };
    } else {
        m_access_check = local_origin_only(m_context->local_origin);
    }
    // The asset scope is built from the settings now; the file-system plugin's run-time
    // scope starts empty. Both grow only by drops and dialog choices.
    if (!m_states->try_state<shell::FileScopes>()) {
        m_states->manage(
            std::make_shared<shell::FileScopes>(m_context->identifier, m_context->security.asset_protocol));
    }
}

void Runtime::remember_menu_handler(const std::string& tray_id, MenuHandler handler) {
    std::lock_guard lock(m_menu_mutex);
    m_menu_handlers[tray_id] = std::move(handler);
}

std::vector<std::string> Runtime::frame_scripts() const {
    std::vector<std::string> scripts;
    for (const auto& plugin : m_plugins) {
        if (!plugin.frame_script.empty()) scripts.push_back(plugin.frame_script);
    }
    return scripts;
}

// ---- Event loop ----

Runtime::Route Runtime::route() const {
    std::lock_guard lock(m_loop_mutex);
    if (m_loop_ended) return Route::Ended;
    return std::this_thread::get_id() == m_main_thread ? Route::Here : Route::Queue;
}

bool Runtime::is_main_thread() const { return route() == Route::Here; }

bool Runtime::loop_ended() const {
    std::lock_guard lock(m_loop_mutex);
    return m_loop_ended;
}

void Runtime::require_main_thread(std::string_view what) const {
    if (!is_main_thread()) base::internal_error(std::string(what) + " called off the main thread");
}

int Runtime::run_loop(RunHandler handler) {
    {
        std::lock_guard lock(m_loop_mutex);
        if (m_loop_started) base::internal_error("the event loop was started twice");
        m_main_thread = std::this_thread::get_id();
        m_loop_started = true;
    }
    m_run_handler = std::move(handler);
    for (auto& plugin : m_plugins) {
        if (!plugin.setup) continue;
        if (auto done = plugin.setup(app()); !done) {
            base::log("plugin " + plugin.name + " failed to set up: " + done.error());
            exit_now(1, ExitEvents::Skip);
            return *m_exit_code;
        }
    }
    if (m_setup) {
        if (auto done = m_setup(app()); !done) {
            base::log("error while running the set-up: " + done.error());
            exit_now(1, ExitEvents::Skip);
            return *m_exit_code;
        }
    }
    if (!m_exiting) deliver_run_event(RunEvent{RunEventKind::Ready, std::nullopt});
    run_main_loop();
    return *m_exit_code;
}

void Runtime::run_main_loop() { run_tasks_until_ended(); }

void Runtime::run_queued_tasks() {
    require_main_thread("run_queued_tasks");
    for (;;) {
        std::function<void()> task;
        {
            std::lock_guard lock(m_loop_mutex);
            if (m_loop_ended || m_tasks.empty()) return;
            task = std::move(m_tasks.front());
            m_tasks.pop_front();
        }
        task();
    }
}

void Runtime::run_tasks_until_ended() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(m_loop_mutex);
            m_loop_wake.wait(lock, [this] { return m_loop_ended || !m_tasks.empty(); });
            if (m_loop_ended) return;
            task = std::move(m_tasks.front());
            m_tasks.pop_front();
        }
        task();
    }
}

std::expected<void, std::string> Runtime::post(std::function<void()> task) {
    {
        std::lock_guard lock(m_loop_mutex);
        if (m_loop_ended) return std::unexpected(std::string(loop_ended_error));
        m_tasks.push_back(std::move(task));
    }
    m_loop_wake.notify_one();
    wake_main_loop();
    return {};
}

void Runtime::request_exit(int code) {
    (void)post([this, code] { exit_now(code, ExitEvents::Deliver); });
}

std::expected<void, std::string> Runtime::request_restart() {
    if (auto possible = restart_possible(); !possible) return possible;
    if (is_main_thread()) {
        m_restart_requested = true;
        exit_now(0, ExitEvents::Skip);
        return {};
    }
    return post([this] {
        m_restart_requested = true;
        exit_now(0, ExitEvents::Deliver);
    });
}

void Runtime::end_loop(int code) {
    require_main_thread("end_loop");
    exit_now(code, ExitEvents::Skip);
}

void Runtime::exit_now(int code, ExitEvents events) {
    if (m_exiting) return;
    m_exiting = true;
    if (events == ExitEvents::Deliver) {
        deliver_run_event(RunEvent{RunEventKind::ExitRequested, code});
        deliver_run_event(RunEvent{RunEventKind::Exit, std::nullopt});
    }
    m_exit_code = code;
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(m_loop_mutex);
        m_loop_ended = true;
        dropped.swap(m_tasks);
    }
    m_loop_wake.notify_all();
    wake_main_loop();
    // Tasks that never ran are destroyed here, outside the lock, so whoever waits on
    // them learns that they will not run.
    dropped.clear();
}

ObserverId Runtime::add_fullscreen_observer(const std::string& label, std::function<void()> on_entered) {
    const ObserverId id = ++m_next_observer;
    m_fullscreen_observers.emplace(id, FullscreenObserver{label, std::move(on_entered)});
    return id;
}

void Runtime::notify_entered_fullscreen(const std::string& label) {
    require_main_thread("notify_entered_fullscreen");
    // Copied first: an observer may add or remove observers while it runs.
    std::vector<std::function<void()>> observers;
    for (const auto& [id, observer] : m_fullscreen_observers) {
        if (observer.label == label) observers.push_back(observer.on_entered);
    }
    for (const auto& on_entered : observers) on_entered();
}

// ---- Deliveries ----

std::expected<Json, std::string> Runtime::read_invoke_arguments(const std::string& command,
                                                                std::string_view text) const {
    const auto found = m_byte_arguments.find(command);
    return read_arguments(text, found == m_byte_arguments.end() ? std::string_view() : std::string_view(found->second));
}

void Runtime::deliver_invoke(InvokeRequest request) {
    require_main_thread("deliver_invoke");
    const Resolver resolver = request.resolver;
    auto failure = contain_exceptions([&] {
        if (m_access_check) {
            if (auto allowed = m_access_check(request); !allowed) {
                request.resolver.reject(allowed.error());
                return;
            }
        }
        const std::string& command = request.command;
        if (command.starts_with("plugin:")) {
            const auto bar = command.find('|');
            if (bar != std::string::npos) {
                const std::string name = command.substr(7, bar - 7);
                const std::string inner = command.substr(bar + 1);
                for (auto& plugin : m_plugins) {
                    if (plugin.name == name && plugin.on_invoke && plugin.on_invoke(app(), inner, request)) return;
                }
            }
        } else if (m_invoke && m_invoke(app(), request)) {
            return;
        }
        request.resolver.reject("Command " + command + " not found");
    });
    // A handler that replied before it threw keeps its reply.
    if (failure) resolver.reject(std::move(*failure));
}

void Runtime::deliver_window_event(const std::string& label, const WindowEvent& event) {
    require_main_thread("deliver_window_event");
    Window window(label, weak_from_this());
    if (m_window_event) m_window_event(app(), window, event);
    if (event.kind == WindowEventKind::CloseRequested && !event.close_prevented()) {
        if (destroy_window(label)) {
            WindowEvent destroyed;
            destroyed.kind = WindowEventKind::Destroyed;
            deliver_window_event(label, destroyed);
        }
    }
}

void Runtime::deliver_run_event(const RunEvent& event) {
    require_main_thread("deliver_run_event");
    if (m_run_handler) m_run_handler(app(), event);
}

void Runtime::deliver_menu_event(const std::string& tray_id, const std::string& item_id) {
    require_main_thread("deliver_menu_event");
    MenuHandler handler;
    {
        std::lock_guard lock(m_menu_mutex);
        auto it = m_menu_handlers.find(tray_id);
        if (it == m_menu_handlers.end()) return;
        handler = it->second;
    }
    if (handler) handler(app(), item_id);
}

void Runtime::deliver_shortcut(const std::string& shortcut, ShortcutState state) {
    require_main_thread("deliver_shortcut");
    for (auto& plugin : m_plugins) {
        if (plugin.on_global_shortcut) plugin.on_global_shortcut(app(), shortcut, state);
    }
}

void Runtime::deliver_second_instance(const std::vector<std::string>& args, const std::string& cwd) {
    require_main_thread("deliver_second_instance");
    for (auto& plugin : m_plugins) {
        if (plugin.on_second_instance) plugin.on_second_instance(app(), args, cwd);
    }
}

bool Runtime::deliver_navigation(const std::string& label, const std::string& url) {
    require_main_thread("deliver_navigation");
    // A destination the parser refuses is no place a web view could load.
    const auto parsed = parse_url(url);
    if (!parsed) return false;
    Window window(label, weak_from_this());
    for (auto& plugin : m_plugins) {
        if (plugin.on_navigation && !plugin.on_navigation(window, *parsed)) return false;
    }
    return true;
}

void Runtime::deliver_file_drop(const std::string&, const std::vector<std::string>& paths) {
    m_states->try_state<shell::FileScopes>()->allow_dropped(paths);
}

shell::AssetResponse Runtime::asset_request(std::string_view url_path, const shell::HttpHeaders& headers) {
    shell::AssetResponse response;
    const auto failure = contain_exceptions([&] {
        response = shell::serve_asset(m_states->try_state<shell::FileScopes>()->asset(), url_path, headers);
    });
    if (failure) return shell::AssetResponse{500, {}, {}};
    return response;
}

}  // namespace shell
