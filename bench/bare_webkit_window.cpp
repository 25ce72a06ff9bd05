// The floor of the GTK start-up benchmark: the fewest lines that put a WebKitGTK web view
// in a window and load the stand-in pages from a folder (given as the argument) through
// a scheme of its own, as the host does from its embedded copy, and nothing else.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

namespace {

std::string g_root;

void serve(WebKitURISchemeRequest* request, gpointer) {
    std::string path = webkit_uri_scheme_request_get_path(request);
    if (path.empty() || path == "/") path = "/index.html";
    GFile* file = g_file_new_for_path((g_root + path).c_str());
    GError* error = nullptr;
    GFileInputStream* stream = g_file_read(file, nullptr, &error);
    if (stream) {
        const bool html = path.ends_with(".html");
        webkit_uri_scheme_request_finish(request, G_INPUT_STREAM(stream), -1, html ? "text/html" : nullptr);
        g_object_unref(stream);
    } else {
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
    }
    g_object_unref(file);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    g_root = argv[1];
    gtk_init(&argc, &argv);
    webkit_web_context_register_uri_scheme(webkit_web_context_get_default(), "bare", serve, nullptr, nullptr);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 960, 700);
    GtkWidget* view = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bare://localhost/index.html");
    gtk_widget_show_all(window);
    gtk_main();
}
