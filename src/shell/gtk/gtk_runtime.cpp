// The GTK runtime's life: the display, the backend factory, construction and
// destruction, the event loop, and what concerns the application as a whole.

#include "shell/gtk/gtk_runtime.hpp"

#include <unistd.h>

#include <cstdlib>

#include "base/log.hpp"
#include "base/paths.hpp"
#include "shell/gtk/backend.hpp"

namespace shell::gtk {

namespace {

struct Wake {
    GtkRuntime* runtime;
    std::shared_ptr<std::atomic<bool>> alive;
};

}  // namespace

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

// ---- The application ----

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
