// Dialogs the program shows on the main thread, modal until dismissed.

#include "shell/gtk/gtk_runtime.hpp"

namespace shell::gtk {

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

}  // namespace shell::gtk
