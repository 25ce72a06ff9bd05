// Windows and their web views: creation, the operations the shell asks for, and what the
// window system reports (geometry, focus, state, close buttons, dropped files).

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "shell/gtk/gtk_runtime.hpp"
#include "shell/gtk/page_policy.hpp"

namespace shell::gtk {

namespace {

std::int32_t to_physical(int logical, double scale) { return static_cast<std::int32_t>(std::lround(logical * scale)); }
std::uint32_t to_physical_size(int logical, double scale) {
    return static_cast<std::uint32_t>(std::lround(std::max(0, logical) * scale));
}
int to_logical(double physical, double scale) { return static_cast<int>(std::lround(physical / scale)); }
// A logical coordinate or length as GTK takes it: whole units within int's range.
int to_gtk_units(double logical) {
    if (std::isnan(logical)) return 0;
    return static_cast<int>(std::clamp(std::round(logical), static_cast<double>(std::numeric_limits<int>::min()),
                                       static_cast<double>(std::numeric_limits<int>::max())));
}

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

// The same for the program, which sees a window that it hid where the window stood then.
Geometry geometry_of(const NativeWindow& w) {
    if (w.hidden_frame) return {w.hidden_frame->position, w.hidden_frame->inner_size};
    return geometry_of(w.window);
}

// The window's frame as the window system has it now; its outside is its inside while it
// has no frame of the window manager's.
WindowFrame frame_of(GtkWindow* window) {
    const Geometry geometry = geometry_of(window);
    WindowFrame frame{geometry.position, geometry.size, geometry.size};
    if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window))) {
        const double scale = scale_of(window);
        GdkRectangle extents;
        gdk_window_get_frame_extents(gdk, &extents);
        frame.outer_size = {to_physical_size(extents.width, scale), to_physical_size(extents.height, scale)};
    }
    return frame;
}

// `size` kept within the window's minimum and maximum inside sizes.
PhysicalSize within_limits(const NativeWindow& w, PhysicalSize size) {
    return shell::within_limits(size, w.min_inner_size, w.max_inner_size);
}

// A hidden window's kept frame with its inside at `size`, its outside growing alike.
void resize_kept_frame(WindowFrame& frame, PhysicalSize size) {
    const auto outside = [](std::uint32_t outer, std::uint32_t inner, std::uint32_t now) {
        return now + (outer > inner ? outer - inner : 0);
    };
    frame.outer_size = {outside(frame.outer_size.width, frame.inner_size.width, size.width),
                        outside(frame.outer_size.height, frame.inner_size.height, size.height)};
    frame.inner_size = size;
}

}  // namespace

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
    const WindowFrame frame = w->hidden_frame ? *w->hidden_frame : frame_of(w->window);
    snapshot.outer_position = frame.position;
    snapshot.inner_size = frame.inner_size;
    snapshot.outer_size = frame.outer_size;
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
    // A window that the program hid reports no moves (see NativeWindow::hidden_frame).
    const auto [position, size] = geometry_of(w);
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
    const Geometry now = geometry_of(w);
    if (!monitor || !*monitor || now.position != (*monitor)->position || now.size != (*monitor)->size) return;
    w.fullscreen_unconfirmed = false;
    // The position read above comes from the X server, so the window manager's last move can
    // show here before the configure event that reports it: the frame's Moved and Resized
    // events go out now, ahead of the confirmation, as the observers are promised.
    report_geometry(w);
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

void GtkRuntime::hide_keeping_frame(NativeWindow& w) {
    // Read while the window is still mapped, in the frame the window manager gave it.
    if (!w.hidden_frame && gtk_widget_get_mapped(GTK_WIDGET(w.window))) w.hidden_frame = frame_of(w.window);
    gtk_widget_hide(GTK_WIDGET(w.window));
    w.focused = false;
}

void GtkRuntime::show_in_kept_frame(NativeWindow& w) {
    const std::optional<WindowFrame> kept = std::exchange(w.hidden_frame, std::nullopt);
    if (!kept || gtk_widget_get_visible(GTK_WIDGET(w.window))) return;
    // Given before the window maps, the place is where the window manager puts the frame,
    // as at the window's first showing. GTK itself applies a place given to an unmapped
    // window only at that first showing; shown again, the window maps where the window
    // system has it, which is where the manager left it unless the program moved it since,
    // so the window is moved there as well. A maximised or full-screen window gets its
    // state back from GTK and keeps the size GTK remembers for its normal frame.
    const double scale = scale_of(w.window);
    const int x = to_logical(kept->position.x, scale);
    const int y = to_logical(kept->position.y, scale);
    gtk_window_move(w.window, x, y);
    if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w.window))) gdk_window_move(gdk, x, y);
    if (!w.maximized && !w.fullscreen) {
        gtk_window_resize(w.window, std::max(1, to_logical(kept->inner_size.width, scale)),
                          std::max(1, to_logical(kept->inner_size.height, scale)));
    }
}

void GtkRuntime::frame_origin(const NativeWindow& w, int* x, int* y) {
    if (!w.hidden_frame) {
        gtk_window_get_position(w.window, x, y);
        return;
    }
    const double scale = scale_of(w.window);
    *x = to_logical(w.hidden_frame->position.x, scale);
    *y = to_logical(w.hidden_frame->position.y, scale);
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
    case WindowOp::Show:
        show_in_kept_frame(*w);
        gtk_widget_show(GTK_WIDGET(w->window));
        break;
    case WindowOp::Hide: hide_keeping_frame(*w); break;
    case WindowOp::Focus:
        // Presenting shows a hidden window too.
        show_in_kept_frame(*w);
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
    if (w->hidden_frame) w->hidden_frame->position = at;
    return {};
}

std::expected<void, std::string> GtkRuntime::set_window_size(const std::string& label, PhysicalSize size) {
    NativeWindow* w = native(label);
    if (!w) return std::unexpected(std::string("window not found"));
    size = within_limits(*w, size);
    const double scale = scale_of(w->window);
    gtk_window_resize(w->window, std::max(1, to_logical(size.width, scale)), std::max(1, to_logical(size.height, scale)));
    if (w->hidden_frame) resize_kept_frame(*w->hidden_frame, size);
    return {};
}

// GTK lays windows out in logical units already and converts them to pixels itself;
// converting here with the window's current scale would be wrong for a window that
// moves to a monitor of another scale.
std::expected<void, std::string> GtkRuntime::set_window_logical_position(const std::string& label,
                                                                        LogicalPosition at) {
    NativeWindow* w = native(label);
    if (!w) return std::unexpected(std::string("window not found"));
    gtk_window_move(w->window, to_gtk_units(at.x), to_gtk_units(at.y));
    if (w->hidden_frame) {
        const double scale = scale_of(w->window);
        w->hidden_frame->position = {to_physical(to_gtk_units(at.x), scale), to_physical(to_gtk_units(at.y), scale)};
    }
    return {};
}

// The window's geometry hints keep the size within its minimum and maximum.
std::expected<void, std::string> GtkRuntime::set_window_logical_size(const std::string& label, LogicalSize size) {
    NativeWindow* w = native(label);
    if (!w) return std::unexpected(std::string("window not found"));
    const int width = std::max(1, to_gtk_units(size.width));
    const int height = std::max(1, to_gtk_units(size.height));
    gtk_window_resize(w->window, width, height);
    if (w->hidden_frame) {
        // Within the window's minimum and maximum, as the geometry hints keep it.
        const double scale = scale_of(w->window);
        resize_kept_frame(*w->hidden_frame,
                          within_limits(*w, {to_physical_size(width, scale), to_physical_size(height, scale)}));
    }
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
}  // namespace shell::gtk
