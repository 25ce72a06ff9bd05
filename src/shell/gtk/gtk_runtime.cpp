#include "shell/gtk/gtk_runtime.hpp"

#include <gio/gunixinputstream.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>

#include "base/log.hpp"
#include "base/paths.hpp"
#include "base/thread.hpp"
#include "shell/gtk/backend.hpp"
#include "shell/gtk/page_policy.hpp"
#include "shell/invoke_text.hpp"

namespace shell::gtk {

namespace {

// The window system's reasons for the few statuses the schemes answer with.
const char* reason_of(int status) {
    switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 416: return "Range Not Satisfiable";
    default: return "Internal Server Error";
    }
}

std::string content_type_of(std::string_view path) {
    static constexpr std::pair<std::string_view, std::string_view> types[] = {
        {".html", "text/html; charset=utf-8"}, {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"}, {".css", "text/css; charset=utf-8"},
        {".json", "application/json"}, {".svg", "image/svg+xml"}, {".png", "image/png"},
        {".ico", "image/x-icon"}, {".woff2", "font/woff2"}, {".wasm", "application/wasm"},
        {".txt", "text/plain; charset=utf-8"},
    };
    for (const auto& [extension, type] : types) {
        if (path.ends_with(extension)) return std::string(type);
    }
    return "application/octet-stream";
}

// Answers `request` with `status`, `headers` and the bytes `stream` gives (`length` of
// them, or -1 when unknown). Takes a reference of its own to the stream.
void finish(WebKitURISchemeRequest* request, int status, const HttpHeaders& headers, GInputStream* stream,
            gint64 length) {
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), reason_of(status));
    SoupMessageHeaders* soup = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : headers) {
        if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0) {
            webkit_uri_scheme_response_set_content_type(response, value.c_str());
        }
        soup_message_headers_append(soup, name.c_str(), value.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response, soup);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

void finish_with_text(WebKitURISchemeRequest* request, int status, HttpHeaders headers, const std::string& body) {
    GBytes* bytes = g_bytes_new(body.data(), body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    finish(request, status, headers, stream, static_cast<gint64>(body.size()));
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

std::int32_t to_physical(int logical, double scale) { return static_cast<std::int32_t>(std::lround(logical * scale)); }
std::uint32_t to_physical_size(int logical, double scale) {
    return static_cast<std::uint32_t>(std::lround(std::max(0, logical) * scale));
}
int to_logical(double physical, double scale) { return static_cast<int>(std::lround(physical / scale)); }

double scale_of(GtkWindow* window) { return gtk_widget_get_scale_factor(GTK_WIDGET(window)); }

// Where the window's frame sits and how large its inside is, in physical pixels.
struct Geometry {
    PhysicalPosition position;
    PhysicalSize size;
};

Geometry geometry_of(GtkWindow* window) {
    const double scale = scale_of(window);
    int x = 0, y = 0, width = 0, height = 0;
    gtk_window_get_position(window, &x, &y);
    gtk_window_get_size(window, &width, &height);
    return {{to_physical(x, scale), to_physical(y, scale)},
            {to_physical_size(width, scale), to_physical_size(height, scale)}};
}

struct Wake {
    GtkRuntime* runtime;
    std::shared_ptr<std::atomic<bool>> alive;
};

}  // namespace

bool display_present() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value && *value) return true;
    }
    return false;
}

std::expected<void, std::string> open_display() {
    if (gtk_init_check(nullptr, nullptr)) return {};
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) name = std::getenv("WAYLAND_DISPLAY");
    return std::unexpected("cannot open the display " + std::string(name ? name : ""));
}

shell::BackendFactory backend() {
    return []() -> std::expected<std::shared_ptr<Runtime>, std::string> {
        if (!gtk_init_check(nullptr, nullptr)) return std::unexpected(std::string("cannot open the display"));
        return std::make_shared<GtkRuntime>();
    };
}

GtkRuntime::GtkRuntime() {
    // Named after the process, so that whoever looks can tell whose it is.
    std::string pattern = "/tmp/kelo-gtk-" + std::to_string(::getpid()) + "-XXXXXX";
    if (const char* made = ::mkdtemp(pattern.data())) {
        m_scratch = made;
        // The host usually ends without destroying its runtime; the folder goes then too.
        base::add_exit_hook([scratch = m_scratch] {
            std::error_code ignored;
            std::filesystem::remove_all(scratch, ignored);
        });
    }
}

GtkRuntime::~GtkRuntime() {
    m_alive->store(false);
    for (auto& [label, window] : m_windows) close_native(*window);
    for (auto& [id, tray] : m_trays) drop_tray(tray);
    while (!m_shortcuts.empty()) (void)unregister_shortcut(m_shortcuts.begin()->first);
    if (m_filtering_keys) gdk_window_remove_filter(nullptr, on_root_event, this);
    if (m_web_context) g_object_unref(m_web_context);
    std::error_code ignored;
    if (!m_scratch.empty()) std::filesystem::remove_all(m_scratch, ignored);
}

// ---- The event loop ----

void GtkRuntime::run_main_loop() {
    m_draining = true;
    run_queued_tasks();
    while (!loop_ended()) g_main_context_iteration(nullptr, TRUE);
}

void GtkRuntime::wake_main_loop() {
    // One idle source per wake-up: it runs whatever is queued by then, so later ones
    // often find nothing to do, which is cheap.
    g_idle_add_full(G_PRIORITY_DEFAULT, on_wake, new Wake{this, m_alive},
                    [](gpointer data) { delete static_cast<Wake*>(data); });
    g_main_context_wakeup(nullptr);
}

gboolean GtkRuntime::on_wake(gpointer data) {
    auto* wake = static_cast<Wake*>(data);
    if (wake->alive->load() && wake->runtime->m_draining && !wake->runtime->loop_ended()) {
        wake->runtime->run_queued_tasks();
    }
    return G_SOURCE_REMOVE;
}

// ---- Web content ----

WebKitWebContext* GtkRuntime::web_context() {
    if (m_web_context) return m_web_context;
    m_web_context = webkit_web_context_new();
    const auto parsed = parse_url(context().local_origin + "/");
    m_page_scheme = parsed ? parsed->scheme : "kelo";
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(m_web_context);
    for (const std::string& scheme : {m_page_scheme, std::string(asset_scheme), std::string(ipc_scheme)}) {
        webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    }
    webkit_web_context_register_uri_scheme(m_web_context, m_page_scheme.c_str(), on_page_request, this, nullptr);
    webkit_web_context_register_uri_scheme(m_web_context, std::string(asset_scheme).c_str(), on_asset_request, this,
                                           nullptr);
    webkit_web_context_register_uri_scheme(m_web_context, std::string(ipc_scheme).c_str(), on_invoke_request, this,
                                           nullptr);
    return m_web_context;
}

void GtkRuntime::on_page_request(WebKitURISchemeRequest* request, gpointer data) {
    static_cast<GtkRuntime*>(data)->serve_page(request);
}
void GtkRuntime::on_asset_request(WebKitURISchemeRequest* request, gpointer data) {
    static_cast<GtkRuntime*>(data)->serve_asset(request);
}
void GtkRuntime::on_invoke_request(WebKitURISchemeRequest* request, gpointer data) {
    static_cast<GtkRuntime*>(data)->serve_invoke(request);
}

void GtkRuntime::serve_page(WebKitURISchemeRequest* request) {
    const auto url = parse_url(webkit_uri_scheme_request_get_uri(request));
    if (!url || url->host != "localhost") return finish_with_text(request, 404, {}, "");
    auto path = percent_decode(url->path);
    if (!path || path->empty()) path = "/";
    if (path->ends_with("/")) *path += "index.html";
    const auto content = context().assets.lookup(*path);
    if (!content) return finish_with_text(request, 404, {}, "");
    HttpHeaders headers{{"Content-Type", content_type_of(*path)}};
    if (path->ends_with(".html") && context().security.csp) {
        headers.emplace_back("Content-Security-Policy",
                             page_policy(*context().security.csp, context().assets.script_hashes_for_page(*path)));
    }
    finish_with_text(request, 200, std::move(headers), *content);
}

void GtkRuntime::serve_asset(WebKitURISchemeRequest* request) {
    const auto url = parse_url(webkit_uri_scheme_request_get_uri(request));
    if (!url) return finish_with_text(request, 400, {}, "");
    HttpHeaders headers;
    if (SoupMessageHeaders* soup = webkit_uri_scheme_request_get_http_headers(request)) {
        SoupMessageHeadersIter iter;
        soup_message_headers_iter_init(&iter, soup);
        const char* name = nullptr;
        const char* value = nullptr;
        while (soup_message_headers_iter_next(&iter, &name, &value)) headers.emplace_back(name, value);
    }
    AssetResponse response = asset_request(url->path, headers);
    // The application's own pages may read the files they are allowed, not only show them.
    response.headers.emplace_back("Access-Control-Allow-Origin", context().local_origin);
    // The body goes through a socket pair that a thread of its own fills as WebKit
    // reads, so that a large file is never held whole. A socket rather than a pipe: a
    // reader that gives up makes the writer's send fail instead of raising SIGPIPE.
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        return finish_with_text(request, 500, {}, "");
    }
    GInputStream* stream = g_unix_input_stream_new(fds[0], TRUE);
    finish(request, response.status, response.headers, stream, static_cast<gint64>(response.body.size()));
    g_object_unref(stream);
    const int writer = fds[1];
    auto started = base::try_start_detached("asset-stream", [writer, body = std::move(response.body)] {
        (void)body.stream([writer](std::string_view piece) {
            while (!piece.empty()) {
                const ssize_t sent = ::send(writer, piece.data(), piece.size(), MSG_NOSIGNAL);
                if (sent < 0 && errno == EINTR) continue;
                if (sent <= 0) return AssetBody::Sink::Stop;
                piece.remove_prefix(static_cast<std::size_t>(sent));
            }
            return AssetBody::Sink::More;
        });
        ::close(writer);
    });
    if (!started) ::close(writer);
}

void GtkRuntime::serve_invoke(WebKitURISchemeRequest* request) {
    const HttpHeaders cors{{"Access-Control-Allow-Origin", "*"}, {"Content-Type", "text/plain; charset=utf-8"}};
    const auto url = parse_url(webkit_uri_scheme_request_get_uri(request));
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    if (!url || !method || std::string_view(method) != "POST") {
        return finish_with_text(request, 400, cors, "commands are sent with POST");
    }
    const auto command = percent_decode(url->path.starts_with("/") ? url->path.substr(1) : url->path);
    if (!command || command->empty()) return finish_with_text(request, 400, cors, "no command");

    std::string body;
    if (GInputStream* input = webkit_uri_scheme_request_get_http_body(request)) {
        char buffer[65536];
        for (;;) {
            const gssize n = g_input_stream_read(input, buffer, sizeof buffer, nullptr, nullptr);
            if (n <= 0) break;
            body.append(buffer, static_cast<std::size_t>(n));
        }
        g_object_unref(input);
    }
    InvokeBody invoke_body;
    if (url->query == "raw") {
        invoke_body = Bytes(body.begin(), body.end());
    } else {
        auto parsed = read_invoke_arguments(*command, body);
        if (!parsed) return finish_with_text(request, 400, cors, parsed.error());
        invoke_body = std::move(*parsed);
    }

    // The origin the browser engine puts on the request, which a page cannot choose.
    std::string origin;
    if (SoupMessageHeaders* soup = webkit_uri_scheme_request_get_http_headers(request)) {
        if (const char* value = soup_message_headers_get_one(soup, "Origin")) origin = value;
    }
    const std::string label = label_of(webkit_uri_scheme_request_get_web_view(request));

    g_object_ref(request);
    auto alive = m_alive;
    Resolver resolver([this, alive, request, cors](Reply reply) {
        // The text is written on the replying thread, which is often not the main one.
        const int status = reply ? 200 : 400;
        auto answer = [request, cors, status, text = reply ? reply_text(*reply) : std::move(reply.error())] {
            finish_with_text(request, status, cors, text);
            g_object_unref(request);
        };
        if (!alive->load()) return;
        if (is_main_thread()) {
            answer();
        } else {
            (void)post(std::move(answer));
        }
    });
    deliver_invoke(InvokeRequest{*command, std::move(invoke_body), Window(label, weak_from_this()), origin,
                                 std::move(resolver)});
}

std::string GtkRuntime::label_of(WebKitWebView* view) const {
    for (const auto& [label, window] : m_windows) {
        if (window->view == view) return label;
    }
    return {};
}

gboolean GtkRuntime::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                      gpointer data) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        return FALSE;
    }
    auto* window = static_cast<NativeWindow*>(data);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const bool allowed = uri && window->runtime->deliver_navigation(window->label, uri);
    // The shell opens no windows of its own for pages: a page that wants one asks the
    // program through a command.
    if (!allowed || type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    return FALSE;
}

void GtkRuntime::emit(std::optional<std::string> target, const std::string& event, const Json& payload) {
    const std::string script = emit_script(event, base::to_json_compact(payload));
    for (const auto& label : m_order) {
        if (target && *target != label) continue;
        webkit_web_view_evaluate_javascript(m_windows.at(label)->view, script.c_str(),
                                            static_cast<gssize>(script.size()), nullptr, nullptr, nullptr, nullptr,
                                            nullptr);
    }
}

// ---- Windows ----

const NativeWindow* GtkRuntime::find(const std::string& label) const {
    auto it = m_windows.find(label);
    return it == m_windows.end() ? nullptr : it->second.get();
}

NativeWindow* GtkRuntime::native(const std::string& label) {
    auto it = m_windows.find(label);
    return it == m_windows.end() ? nullptr : it->second.get();
}

std::vector<std::string> GtkRuntime::window_labels() const { return m_order; }

std::expected<WindowSnapshot, std::string> GtkRuntime::window_snapshot(const std::string& label) const {
    const NativeWindow* w = find(label);
    if (!w) return std::unexpected(std::string("window not found"));
    const double scale = scale_of(w->window);
    WindowSnapshot snapshot;
    snapshot.label = label;
    const char* current = webkit_web_view_get_uri(w->view);
    snapshot.url = current ? current : w->url;
    const char* title = gtk_window_get_title(w->window);
    snapshot.title = title ? title : "";
    snapshot.visible = gtk_widget_get_visible(GTK_WIDGET(w->window));
    snapshot.minimized = w->minimized;
    snapshot.maximized = w->maximized;
    snapshot.fullscreen = w->fullscreen;
    snapshot.focused = w->focused;
    snapshot.resizable = w->resizable;
    snapshot.maximizable = w->maximizable;
    snapshot.minimizable = w->minimizable;
    snapshot.closable = w->closable;
    const Geometry geometry = geometry_of(w->window);
    snapshot.outer_position = geometry.position;
    snapshot.inner_size = geometry.size;
    snapshot.outer_size = snapshot.inner_size;
    if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w->window))) {
        GdkRectangle frame;
        gdk_window_get_frame_extents(gdk, &frame);
        snapshot.outer_size = {to_physical_size(frame.width, scale), to_physical_size(frame.height, scale)};
    }
    snapshot.min_inner_size = w->min_inner_size;
    snapshot.max_inner_size = w->max_inner_size;
    snapshot.scale_factor = scale;
    snapshot.ignores_cursor_events = w->ignores_cursor_events;
    snapshot.scripts = frame_scripts();
    return snapshot;
}

std::expected<void, std::string> GtkRuntime::create_window(const shell::WindowConfig& config) {
    if (m_windows.contains(config.label)) {
        return std::unexpected("a webview with label `" + config.label + "` already exists");
    }
    auto native_window = std::make_unique<NativeWindow>();
    NativeWindow& w = *native_window;
    w.runtime = this;
    w.label = config.label;
    w.url = page_url(context().local_origin, config.url);
    w.resizable = config.resizable;
    w.maximizable = config.maximizable;
    w.minimizable = config.minimizable;
    w.closable = config.closable;
    w.drops_enabled = config.drag_drop_enabled;

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    auto add_script = [content](std::string_view source) {
        const std::string text(source);
        WebKitUserScript* script =
            webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
    };
    add_script(host_bridge_script());
    for (const auto& script : frame_scripts()) add_script(script);
    w.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context(), "user-content-manager",
                                          content, nullptr));
    g_object_unref(content);
    WebKitSettings* settings = webkit_web_view_get_settings(w.view);
    webkit_settings_set_enable_javascript(settings, !config.javascript_disabled);
    webkit_settings_set_enable_developer_extras(settings, config.devtools.value_or(false));
    if (config.user_agent) webkit_settings_set_user_agent(settings, config.user_agent->c_str());
    if (config.transparent || config.background_color) {
        GdkRGBA colour{0, 0, 0, 0};
        if (config.background_color && !config.transparent) {
            colour = {config.background_color->r / 255.0, config.background_color->g / 255.0,
                      config.background_color->b / 255.0, config.background_color->a / 255.0};
        }
        webkit_web_view_set_background_color(w.view, &colour);
    }

    w.window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(w.window, config.title.c_str());
    gtk_window_set_default_size(w.window, static_cast<int>(std::lround(config.width)),
                                static_cast<int>(std::lround(config.height)));
    gtk_window_set_resizable(w.window, config.resizable);
    gtk_window_set_decorated(w.window, config.decorations);
    gtk_window_set_deletable(w.window, config.closable);
    gtk_window_set_keep_above(w.window, config.always_on_top);
    gtk_window_set_keep_below(w.window, config.always_on_bottom);
    gtk_window_set_skip_taskbar_hint(w.window, config.skip_taskbar);
    gtk_window_set_accept_focus(w.window, config.focusable);
    gtk_window_set_focus_on_map(w.window, config.focus && config.focusable);
    if (config.visible_on_all_workspaces) gtk_window_stick(w.window);
    if (config.transparent) {
        GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(w.window));
        if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(GTK_WIDGET(w.window), visual);
        gtk_widget_set_app_paintable(GTK_WIDGET(w.window), TRUE);
    }
    GdkGeometry hints{};
    int mask = 0;
    const double scale = scale_of(w.window);
    if (config.min_width || config.min_height) {
        hints.min_width = static_cast<int>(std::lround(config.min_width.value_or(0)));
        hints.min_height = static_cast<int>(std::lround(config.min_height.value_or(0)));
        mask |= GDK_HINT_MIN_SIZE;
        w.min_inner_size = PhysicalSize{to_physical_size(hints.min_width, scale),
                                        to_physical_size(hints.min_height, scale)};
    }
    if (config.max_width || config.max_height) {
        hints.max_width = static_cast<int>(std::lround(config.max_width.value_or(32767)));
        hints.max_height = static_cast<int>(std::lround(config.max_height.value_or(32767)));
        mask |= GDK_HINT_MAX_SIZE;
        w.max_inner_size = PhysicalSize{to_physical_size(hints.max_width, scale),
                                        to_physical_size(hints.max_height, scale)};
    }
    if (mask != 0) gtk_window_set_geometry_hints(w.window, nullptr, &hints, static_cast<GdkWindowHints>(mask));
    if (config.center) {
        gtk_window_set_position(w.window, GTK_WIN_POS_CENTER);
    } else if (config.x || config.y) {
        gtk_window_move(w.window, static_cast<int>(std::lround(config.x.value_or(0))),
                        static_cast<int>(std::lround(config.y.value_or(0))));
    }
    if (config.maximized) gtk_window_maximize(w.window);
    if (config.fullscreen) gtk_window_fullscreen(w.window);
    if (config.parent) {
        if (NativeWindow* parent = native(*config.parent)) gtk_window_set_transient_for(w.window, parent->window);
    }

    gtk_container_add(GTK_CONTAINER(w.window), GTK_WIDGET(w.view));
    gtk_widget_show(GTK_WIDGET(w.view));
    connect_window_signals(w);
    webkit_web_view_load_uri(w.view, w.url.c_str());
    if (config.visible) gtk_widget_show(GTK_WIDGET(w.window));

    m_order.push_back(config.label);
    m_windows.emplace(config.label, std::move(native_window));
    return {};
}

void GtkRuntime::close_native(NativeWindow& w) {
    g_signal_handlers_disconnect_by_data(w.window, &w);
    g_signal_handlers_disconnect_by_data(w.view, &w);
    if (w.drag) g_object_unref(w.drag);
    gtk_widget_destroy(GTK_WIDGET(w.window));
}

void GtkRuntime::connect_window_signals(NativeWindow& w) {
    g_signal_connect(w.view, "decide-policy", G_CALLBACK(on_decide_policy), &w);
    // Connected before WebKit's own handlers, which then hand the drop to the page.
    g_signal_connect(w.view, "drag-data-received", G_CALLBACK(on_drag_data_received), &w);
    g_signal_connect(w.view, "drag-drop", G_CALLBACK(on_drag_drop), &w);
    g_signal_connect(w.window, "delete-event", G_CALLBACK(on_delete), &w);
    g_signal_connect(w.window, "configure-event", G_CALLBACK(on_configure), &w);
    g_signal_connect(w.window, "focus-in-event", G_CALLBACK(on_focus), &w);
    g_signal_connect(w.window, "focus-out-event", G_CALLBACK(on_focus), &w);
    g_signal_connect(w.window, "window-state-event", G_CALLBACK(on_window_state), &w);
}

void GtkRuntime::queue_window_event(const std::string& label, WindowEvent event) {
    (void)post([this, label, event = std::move(event)] {
        if (m_windows.contains(label)) deliver_window_event(label, event);
    });
}

void GtkRuntime::follow_drag(NativeWindow& w, GdkDragContext* context) {
    if (w.drag == context) return;
    if (w.drag) g_object_unref(w.drag);
    // Held, so that a later drag never takes the address of one that is gone.
    w.drag = GDK_DRAG_CONTEXT(g_object_ref(context));
    w.dragged_paths.clear();
    w.drop_stage = NativeWindow::DropStage::Passing;
}

void GtkRuntime::deliver_drop_when_complete(NativeWindow& w) {
    if (w.drop_stage != NativeWindow::DropStage::Dropped || w.dragged_paths.empty()) return;
    w.drop_stage = NativeWindow::DropStage::Delivered;
    w.runtime->deliver_file_drop(w.label, w.dragged_paths);
}

void GtkRuntime::on_drag_data_received(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint,
                                       guint, gpointer window) {
    auto* w = static_cast<NativeWindow*>(window);
    if (!w->drops_enabled || !data) return;
    // WebKit asks for every form of what is dragged; only the list of URIs names files.
    gchar** uris = gtk_selection_data_get_uris(data);
    if (!uris) return;
    std::vector<std::string> paths;
    for (gchar** uri = uris; *uri; ++uri) {
        if (gchar* path = g_filename_from_uri(*uri, nullptr, nullptr)) {
            paths.emplace_back(path);
            g_free(path);
        }
    }
    g_strfreev(uris);
    follow_drag(*w, context);
    w->dragged_paths = std::move(paths);
    // WebKit fetches the files as soon as the drag enters the page, to ask the page
    // whether it takes them, so they usually arrive long before a drop; files that
    // arrive after it are handed over now.
    deliver_drop_when_complete(*w);
}

gboolean GtkRuntime::on_drag_drop(GtkWidget*, GdkDragContext* context, gint, gint, guint, gpointer window) {
    auto* w = static_cast<NativeWindow*>(window);
    if (!w->drops_enabled) return FALSE;
    follow_drag(*w, context);
    if (w->drop_stage == NativeWindow::DropStage::Passing) w->drop_stage = NativeWindow::DropStage::Dropped;
    deliver_drop_when_complete(*w);
    // WebKit's own handler goes on with the drop.
    return FALSE;
}

gboolean GtkRuntime::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<NativeWindow*>(data);
    WindowEvent event;
    event.kind = WindowEventKind::CloseRequested;
    w->runtime->queue_window_event(w->label, std::move(event));
    // The shell destroys the window once no handler kept it open.
    return TRUE;
}

void GtkRuntime::report_geometry(NativeWindow& w) {
    const auto [position, size] = geometry_of(w.window);
    if (position != w.last_position) {
        w.last_position = position;
        WindowEvent event;
        event.kind = WindowEventKind::Moved;
        event.position = position;
        queue_window_event(w.label, std::move(event));
    }
    if (size != w.last_size) {
        w.last_size = size;
        WindowEvent event;
        event.kind = WindowEventKind::Resized;
        event.size = size;
        queue_window_event(w.label, std::move(event));
    }
}

gboolean GtkRuntime::on_configure(GtkWidget*, GdkEventConfigure*, gpointer data) {
    auto* w = static_cast<NativeWindow*>(data);
    w->runtime->report_geometry(*w);
    w->runtime->confirm_fullscreen(*w);
    return FALSE;
}

void GtkRuntime::confirm_fullscreen(NativeWindow& w) {
    if (!w.fullscreen_unconfirmed) return;
    // The window manager sets the full-screen state first and then moves and resizes the
    // window, sometimes through frames in between: the transition is complete, as the
    // observers are promised, once the window covers its monitor. A window that the
    // manager never makes cover it stays unconfirmed; whoever waits for it has a limit.
    auto monitor = window_monitor(w.label);
    const Geometry now = geometry_of(w.window);
    if (!monitor || !*monitor || now.position != (*monitor)->position || now.size != (*monitor)->size) return;
    w.fullscreen_unconfirmed = false;
    (void)post([this, label = w.label] {
        if (m_windows.contains(label)) notify_entered_fullscreen(label);
    });
}

gboolean GtkRuntime::on_focus(GtkWidget*, GdkEventFocus* event, gpointer data) {
    auto* w = static_cast<NativeWindow*>(data);
    const bool focused = event->in != 0;
    w->focused = focused;
    if (focused != w->reported_focus) {
        w->reported_focus = focused;
        WindowEvent delivered;
        delivered.kind = WindowEventKind::Focused;
        delivered.focused = focused;
        w->runtime->queue_window_event(w->label, std::move(delivered));
    }
    return FALSE;
}

gboolean GtkRuntime::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto* w = static_cast<NativeWindow*>(data);
    const auto state = event->new_window_state;
    const bool was_fullscreen = w->fullscreen;
    w->maximized = (state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    w->fullscreen = (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    w->minimized = (state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    if (!w->fullscreen) {
        w->fullscreen_unconfirmed = false;
    } else if (!was_fullscreen) {
        w->fullscreen_unconfirmed = true;
        // A window that already covers its monitor gets no new frame.
        w->runtime->confirm_fullscreen(*w);
    }
    return FALSE;
}

void GtkRuntime::apply_input_shape(NativeWindow& w) {
    // Set on the widget, GTK keeps the shape and puts it back whenever it remakes the
    // window's own (on realizing, resizing or changing its decorations).
    if (w.ignores_cursor_events) {
        // An empty input shape: the window system hands every click to what lies below.
        cairo_region_t* empty = cairo_region_create();
        gtk_widget_input_shape_combine_region(GTK_WIDGET(w.window), empty);
        cairo_region_destroy(empty);
    } else {
        gtk_widget_input_shape_combine_region(GTK_WIDGET(w.window), nullptr);
    }
}

std::expected<void, std::string> GtkRuntime::window_op(const std::string& label, WindowOp op) {
    NativeWindow* w = native(label);
    if (!w) return std::unexpected(std::string("window not found"));
    switch (op) {
    case WindowOp::Show: gtk_widget_show(GTK_WIDGET(w->window)); break;
    case WindowOp::Hide:
        gtk_widget_hide(GTK_WIDGET(w->window));
        w->focused = false;
        break;
    case WindowOp::Focus:
        gtk_window_present(w->window);
        // The shell's answer follows at once; the window system's focus event confirms it.
        for (auto& [other_label, other] : m_windows) other->focused = false;
        w->focused = true;
        break;
    case WindowOp::Minimize:
        gtk_window_iconify(w->window);
        w->minimized = true;
        w->focused = false;
        break;
    case WindowOp::Unminimize:
        gtk_window_deiconify(w->window);
        w->minimized = false;
        break;
    // Maximizing and full screen are transitions that the window manager completes in
    // its own time; the window's state follows its window-state events.
    case WindowOp::Maximize: gtk_window_maximize(w->window); break;
    case WindowOp::Unmaximize: gtk_window_unmaximize(w->window); break;
    case WindowOp::EnterFullscreen: gtk_window_fullscreen(w->window); break;
    case WindowOp::ExitFullscreen: gtk_window_unfullscreen(w->window); break;
    }
    return {};
}

std::expected<void, std::string> GtkRuntime::set_window_position(const std::string& label, PhysicalPosition at) {
    NativeWindow* w = native(label);
    if (!w) return std::unexpected(std::string("window not found"));
    const double scale = scale_of(w->window);
    gtk_window_move(w->window, to_logical(at.x, scale), to_logical(at.y, scale));
    return {};
}

std::expected<void, std::string> GtkRuntime::set_window_size(const std::string& label, PhysicalSize size) {
    NativeWindow* w = native(label);
    if (!w) return std::unexpected(std::string("window not found"));
    if (w->min_inner_size) {
        size.width = std::max(size.width, w->min_inner_size->width);
        size.height = std::max(size.height, w->min_inner_size->height);
    }
    if (w->max_inner_size) {
        size.width = std::min(size.width, w->max_inner_size->width);
        size.height = std::min(size.height, w->max_inner_size->height);
    }
    const double scale = scale_of(w->window);
    gtk_window_resize(w->window, std::max(1, to_logical(size.width, scale)), std::max(1, to_logical(size.height, scale)));
    return {};
}

std::expected<void, std::string> GtkRuntime::set_window_cursor_events(const std::string& label, CursorEvents events) {
    NativeWindow* w = native(label);
    if (!w) return std::unexpected(std::string("window not found"));
    w->ignores_cursor_events = events == CursorEvents::Ignore;
    apply_input_shape(*w);
    return {};
}

std::expected<void, std::string> GtkRuntime::destroy_window(const std::string& label) {
    auto it = m_windows.find(label);
    if (it == m_windows.end()) return std::unexpected(std::string("window not found"));
    close_native(*it->second);
    m_windows.erase(it);
    std::erase(m_order, label);
    return {};
}

// ---- Menus and the tray ----

std::expected<void, std::string> GtkRuntime::create_menu_item(const std::string& id, const std::string& text) {
    m_menu_items[id] = text;
    return {};
}

std::expected<void, std::string> GtkRuntime::set_menu_item_text(const std::string& id, const std::string& text) {
    auto it = m_menu_items.find(id);
    if (it == m_menu_items.end()) return std::unexpected(std::string("menu item not found"));
    it->second = text;
    for (GtkMenuItem* item : m_menu_widgets[id]) gtk_menu_item_set_label(item, text.c_str());
    return {};
}

std::expected<std::string, std::string> GtkRuntime::menu_item_text(const std::string& id) const {
    auto it = m_menu_items.find(id);
    if (it == m_menu_items.end()) return std::unexpected(std::string("menu item not found"));
    return it->second;
}

std::optional<AppMenu> GtkRuntime::application_menu() const { return m_application_menu; }

std::expected<void, std::string> GtkRuntime::set_application_menu(std::optional<AppMenu> menu) {
    m_application_menu = std::move(menu);
    return {};
}

void GtkRuntime::drop_tray(Tray& tray) {
    g_object_unref(tray.indicator);
    gtk_widget_destroy(GTK_WIDGET(tray.menu));
    // The reference taken when the menu was made.
    g_object_unref(tray.menu);
}

void GtkRuntime::on_menu_item_activate(GtkMenuItem* item, gpointer data) {
    auto* runtime = static_cast<GtkRuntime*>(data);
    const char* tray = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "kelo-tray"));
    const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "kelo-item"));
    if (!tray || !id) return;
    (void)runtime->post([runtime, tray_id = std::string(tray), item_id = std::string(id)] {
        runtime->deliver_menu_event(tray_id, item_id);
    });
}

std::expected<void, std::string> GtkRuntime::create_tray(const TrayConfig& config) {
    if (m_scratch.empty()) return std::unexpected(std::string("no folder for the tray icon"));
    const auto side = static_cast<int>(config.icon_size);
    if (side <= 0 || config.icon_rgba.size() != static_cast<std::size_t>(side) * side * 4) {
        return std::unexpected(std::string("the tray icon is not a square RGBA image"));
    }
    // AppIndicator takes icons by file, so the image is written out once per tray.
    const std::filesystem::path path = m_scratch / ("tray-" + std::to_string(m_trays.size()) + ".png");
    GBytes* pixels = g_bytes_new(config.icon_rgba.data(), config.icon_rgba.size());
    GdkPixbuf* image = gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, side, side, side * 4);
    g_bytes_unref(pixels);
    GError* error = nullptr;
    const bool saved = gdk_pixbuf_save(image, path.c_str(), "png", &error, nullptr);
    g_object_unref(image);
    if (!saved) {
        std::string text = error ? error->message : "cannot write the tray icon";
        g_clear_error(&error);
        return std::unexpected(std::move(text));
    }

    GtkMenu* menu = GTK_MENU(gtk_menu_new());
    g_object_ref_sink(menu);
    for (const auto& entry : config.menu) {
        auto text = m_menu_items.find(entry.id());
        GtkWidget* item = gtk_menu_item_new_with_label(text == m_menu_items.end() ? "" : text->second.c_str());
        g_object_set_data_full(G_OBJECT(item), "kelo-tray", g_strdup(config.id.c_str()), g_free);
        g_object_set_data_full(G_OBJECT(item), "kelo-item", g_strdup(entry.id().c_str()), g_free);
        g_signal_connect(item, "activate", G_CALLBACK(on_menu_item_activate), this);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
        gtk_widget_show(item);
        m_menu_widgets[entry.id()].push_back(GTK_MENU_ITEM(item));
    }
    if (auto old = m_trays.find(config.id); old != m_trays.end()) {
        drop_tray(old->second);
        m_trays.erase(old);
    }
    AppIndicator* indicator = app_indicator_new(("kelo-" + config.id).c_str(), path.c_str(),
                                                APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    app_indicator_set_menu(indicator, menu);
    // AppIndicator shows a title where other trays show a tooltip.
    if (config.tooltip) app_indicator_set_title(indicator, config.tooltip->c_str());
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    m_trays[config.id] = Tray{indicator, menu, path.string(), config.tooltip};
    return {};
}

bool GtkRuntime::has_tray(const std::string& id) const { return m_trays.contains(id); }

GtkMenu* GtkRuntime::tray_menu(const std::string& id) const {
    auto it = m_trays.find(id);
    return it == m_trays.end() ? nullptr : it->second.menu;
}

std::expected<void, std::string> GtkRuntime::set_tray_tooltip(const std::string& id,
                                                              std::optional<std::string> tooltip) {
    auto it = m_trays.find(id);
    if (it == m_trays.end()) return std::unexpected(std::string("tray icon not found"));
    app_indicator_set_title(it->second.indicator, tooltip ? tooltip->c_str() : "");
    it->second.tooltip = std::move(tooltip);
    return {};
}

std::expected<void, std::string> GtkRuntime::set_tray_visible(const std::string& id, bool visible) {
    auto it = m_trays.find(id);
    if (it == m_trays.end()) return std::unexpected(std::string("tray icon not found"));
    app_indicator_set_status(it->second.indicator,
                             visible ? APP_INDICATOR_STATUS_ACTIVE : APP_INDICATOR_STATUS_PASSIVE);
    return {};
}

// ---- Shortcuts, dialogs, the application ----

void GtkRuntime::message_dialog(const std::string& title, const std::string& text, DialogKind kind) {
    const GtkMessageType type = kind == DialogKind::Error     ? GTK_MESSAGE_ERROR
                                : kind == DialogKind::Warning ? GTK_MESSAGE_WARNING
                                                              : GTK_MESSAGE_INFO;
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, type, GTK_BUTTONS_OK, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
}

void GtkRuntime::show_application() {
    for (const auto& label : m_order) {
        NativeWindow& w = *m_windows.at(label);
        if (gtk_widget_get_visible(GTK_WIDGET(w.window))) gtk_window_present(w.window);
    }
}

std::expected<std::filesystem::path, std::string> GtkRuntime::resource_dir() const {
    auto exe = base::current_executable();
    if (!exe) return std::unexpected(exe.error());
    return exe->parent_path();
}

}  // namespace shell::gtk
