#pragma once
// The GTK backend's runtime. Private to the backend's library: it includes the toolkit.
//
// Threads: every operation runs on the main thread (the shell carries calls there); the
// signal handlers of GTK and WebKit run there too. What the window system reports
// (moves, focus, close buttons) is queued as a shell task rather than delivered inside
// the signal, so that no backend operation ever calls back into the program.
//
// The runtime's definitions are split by what they serve: gtk_runtime.cpp (the display,
// the factory, the event loop, the application as a whole), windows.cpp (windows and
// their web views), command_bridge.cpp (the schemes, invokes and emits), tray_menus.cpp,
// dialogs.cpp, desktop.cpp (default handlers and the file manager), monitors.cpp and
// global_shortcuts.cpp.

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <webkit2/webkit2.h>

#include <map>
#include <set>

#include "shell/runtime.hpp"

namespace shell::gtk {

class GtkRuntime;

// Where a window's frame stands and how large its inside and outside are, in physical pixels.
struct WindowFrame {
    PhysicalPosition position;
    PhysicalSize inner_size;
    PhysicalSize outer_size;
};

// One open window: its GTK window, its web view and what the window system last told.
struct NativeWindow {
    GtkRuntime* runtime = nullptr;
    std::string label;
    std::string url;
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool drops_enabled = true;
    // The drag over the web view (a reference of ours), the files it carries once WebKit
    // has fetched them, which it does while the drag only passes over, and how far the
    // drop has come.
    enum class DropStage { Passing, Dropped, Delivered };
    GdkDragContext* drag = nullptr;
    std::vector<std::string> dragged_paths;
    DropStage drop_stage = DropStage::Passing;
    bool focused = false;
    // What the window system last reported, which the shell's answer may run ahead of.
    bool reported_focus = false;
    bool maximized = false;
    bool fullscreen = false;
    bool minimized = false;
    bool ignores_cursor_events = false;
    // In full screen by the window manager's state, but not yet covering its monitor.
    bool fullscreen_unconfirmed = false;
    std::optional<PhysicalSize> min_inner_size;
    std::optional<PhysicalSize> max_inner_size;
    PhysicalPosition last_position;
    PhysicalSize last_size;
    // Where the window stood when the program hid it, until the program shows it again.
    // Asked about an unmapped window, GTK answers where it would place the window anew (for
    // "main", made to be centred, the middle of the screen) with no frame, and unmapping
    // the window, the window manager gives it back to the root window, which GTK reports as
    // a move there. The hidden window reports this frame instead, with no move, and is
    // shown back in it, as a hidden window keeps its frame on macOS.
    std::optional<WindowFrame> hidden_frame;
};

class GtkRuntime final : public Runtime {
public:
    GtkRuntime();
    ~GtkRuntime() override;

    // The open window `label`, or null. Main thread.
    NativeWindow* native(const std::string& label);
    // The menu of tray icon `id`, or null. Main thread.
    GtkMenu* tray_menu(const std::string& id) const;

private:
    // Runtime
    std::vector<std::string> window_labels() const override;
    [[nodiscard]] std::expected<WindowSnapshot, std::string> window_snapshot(const std::string& label) const override;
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
    [[nodiscard]] std::expected<std::optional<std::vector<std::string>>, std::string> choose_files(
        const FileDialogOptions& options) override;
    // The desktop's default handlers and file manager (desktop.cpp).
    bool has_desktop() const override { return true; }
    [[nodiscard]] std::expected<void, std::string> open_with_desktop(const std::string& target,
                                                                     DesktopTarget kind) override;
    [[nodiscard]] std::expected<void, std::string> reveal_with_desktop(const std::string& path) override;
    void show_application() override;
    [[nodiscard]] std::expected<std::filesystem::path, std::string> resource_dir() const override;
    void run_main_loop() override;
    void wake_main_loop() override;

    // Windows and their web views (windows.cpp).
    const NativeWindow* find(const std::string& label) const;
    void connect_window_signals(NativeWindow& window);
    // Disconnects the window's handlers and destroys its widgets; the caller forgets it.
    static void close_native(NativeWindow& window);
    // Queues a window event of `label` for the program, dropped when the window is gone
    // by the time it runs.
    void queue_window_event(const std::string& label, WindowEvent event);
    void report_geometry(NativeWindow& window);
    // Hides the window, keeping its frame for it, and shows it back in that frame.
    static void hide_keeping_frame(NativeWindow& window);
    static void show_in_kept_frame(NativeWindow& window);
    // The window's frame in logical units: where it stands, or where it stood when hidden.
    static void frame_origin(const NativeWindow& window, int* x, int* y);
    // Tells the full-screen observers of a window whose entry is unconfirmed once it
    // covers its monitor.
    void confirm_fullscreen(NativeWindow& window);
    void apply_input_shape(NativeWindow& window);
    static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer data);
    static gboolean on_delete(GtkWidget* widget, GdkEvent* event, gpointer data);
    static gboolean on_configure(GtkWidget* widget, GdkEventConfigure* event, gpointer data);
    static gboolean on_focus(GtkWidget* widget, GdkEventFocus* event, gpointer data);
    static gboolean on_window_state(GtkWidget* widget, GdkEventWindowState* event, gpointer data);
    static void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint x, gint y,
                                      GtkSelectionData* data, guint info, guint time, gpointer window);
    static gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                                 gpointer window);
    // Makes `context` the window's drag, forgetting an earlier one.
    static void follow_drag(NativeWindow& window, GdkDragContext* context);
    // Hands the dragged files to the program once the user has dropped them, once.
    static void deliver_drop_when_complete(NativeWindow& window);

    // The command bridge and the schemes (command_bridge.cpp).
    WebKitWebContext* web_context();
    void serve_page(WebKitURISchemeRequest* request);
    void serve_asset(WebKitURISchemeRequest* request);
    void serve_invoke(WebKitURISchemeRequest* request);
    std::string label_of(WebKitWebView* view) const;
    static void on_page_request(WebKitURISchemeRequest* request, gpointer data);
    static void on_asset_request(WebKitURISchemeRequest* request, gpointer data);
    static void on_invoke_request(WebKitURISchemeRequest* request, gpointer data);

    // Menus and the tray (tray_menus.cpp).
    struct Tray {
        AppIndicator* indicator = nullptr;
        GtkMenu* menu = nullptr;
        std::string icon_path;
        std::optional<std::string> tooltip;
    };
    // Releases the tray's indicator and menu; the caller forgets it.
    static void drop_tray(Tray& tray);
    static void on_menu_item_activate(GtkMenuItem* item, gpointer data);

    // The event loop (gtk_runtime.cpp).
    static gboolean on_wake(gpointer data);

    WebKitWebContext* m_web_context = nullptr;
    std::string m_page_scheme;
    std::vector<std::string> m_order;  // window labels in creation order
    std::map<std::string, std::unique_ptr<NativeWindow>> m_windows;
    std::map<std::string, std::string> m_menu_items;  // id -> text
    std::map<std::string, std::vector<GtkMenuItem*>> m_menu_widgets;  // id -> shown items
    std::optional<AppMenu> m_application_menu;
    std::map<std::string, Tray> m_trays;
    // A registered global shortcut: the key and modifiers grabbed on the root window.
    struct Grab {
        unsigned keycode = 0;
        unsigned modifiers = 0;
    };
    std::map<std::string, Grab> m_shortcuts;
    bool m_filtering_keys = false;
    static GdkFilterReturn on_root_event(GdkXEvent* xevent, GdkEvent* event, gpointer data);
    std::filesystem::path m_scratch;  // tray icon images
    // Whether queued tasks may run: not before the loop has delivered Ready, even when a
    // dialog during the set-up spins the toolkit's loop.
    bool m_draining = false;
    // Guards m_alive, which wake-ups queued by other threads read.
    std::shared_ptr<std::atomic<bool>> m_alive = std::make_shared<std::atomic<bool>>(true);
};

}  // namespace shell::gtk
