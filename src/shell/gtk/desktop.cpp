// Targets handed to the desktop: URLs and files go to the default application that the
// user's MIME associations name (GIO reads them from the XDG folders, as xdg-mime writes
// them), and a revealed item goes to the file manager over the session bus.

#include <memory>

#include "shell/gtk/gtk_runtime.hpp"

namespace shell::gtk {

namespace {

// How long a file manager may take to answer, including its start by the bus.
constexpr gint file_manager_timeout_ms = 10'000;

template <class T>
struct GObjectUnref {
    void operator()(T* object) const { g_object_unref(object); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref<T>>;

// The error's text, or `otherwise` without one; frees the error.
std::string take_error(GError*& error, std::string otherwise) {
    std::string text = error ? std::string(error->message) : std::move(otherwise);
    g_clear_error(&error);
    return text;
}

std::string uri_of(GFile* file) {
    gchar* uri = g_file_get_uri(file);
    std::string text = uri ? uri : "";
    g_free(uri);
    return text;
}

// Starts the default application for `uri` with the display's launch context, so that
// it opens on this display and takes part in start-up notification.
std::expected<void, std::string> launch_default(const std::string& uri) {
    GObjectPtr<GdkAppLaunchContext> context(gdk_display_get_app_launch_context(gdk_display_get_default()));
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), G_APP_LAUNCH_CONTEXT(context.get()), &error)) {
        return std::unexpected(take_error(error, "cannot open " + uri));
    }
    return {};
}

// Asks the file manager on the session bus to show `uri` selected. Fails when there is
// no session bus, no file manager on it, or it does not answer in time. Touches no window:
// any thread.
std::expected<void, std::string> show_in_file_manager(const std::string& uri) {
    GError* error = nullptr;
    GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
    if (!bus) return std::unexpected(take_error(error, "no session bus"));
    const gchar* uris[] = {uri.c_str(), nullptr};
    GVariant* reply = g_dbus_connection_call_sync(
        bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, file_manager_timeout_ms,
        nullptr, &error);
    if (!reply) return std::unexpected(take_error(error, "the file manager did not answer"));
    g_variant_unref(reply);
    return {};
}

}  // namespace

std::expected<void, std::string> GtkRuntime::open_with_desktop(const std::string& target, DesktopTarget kind) {
    if (kind == DesktopTarget::Url) return launch_default(target);
    GObjectPtr<GFile> file(g_file_new_for_path(target.c_str()));
    return launch_default(uri_of(file.get()));
}

std::expected<void, std::string> GtkRuntime::reveal_with_desktop(const std::string& path) {
    // The caller's thread: GIO's files and bus calls may be used from any thread.
    GObjectPtr<GFile> item(g_file_new_for_path(path.c_str()));
    if (show_in_file_manager(uri_of(item.get()))) return {};
    // Without a file manager on the bus the user still sees the item among its
    // neighbours: its folder opens in whatever handles folders.
    GObjectPtr<GFile> folder(g_file_get_parent(item.get()));
    const std::string folder_uri = uri_of(folder ? folder.get() : item.get());
    return on_main([&folder_uri] { return launch_default(folder_uri); });
}

}  // namespace shell::gtk
