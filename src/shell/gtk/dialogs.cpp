// Dialogs the program shows on the main thread, modal until dismissed.

#include <cctype>
#include <filesystem>

#include "shell/gtk/backend.hpp"
#include "shell/gtk/gtk_runtime.hpp"

namespace shell::gtk {

namespace {

// A glob for names ending in ".<extension>" in any case, since the toolkit's patterns
// are case-sensitive and "PHOTO.JPG" is as much a picture as "photo.jpg".
std::string extension_pattern(const std::string& extension) {
    if (extension == "*") return "*";
    std::string pattern = "*.";
    for (const char c : extension) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (std::isalpha(u)) {
            pattern += '[';
            pattern += static_cast<char>(std::tolower(u));
            pattern += static_cast<char>(std::toupper(u));
            pattern += ']';
        } else if (c == '*' || c == '?' || c == '[' || c == ']') {
            // A character the pattern would read as a wildcard stands for itself.
            pattern += '[';
            pattern += c;
            pattern += ']';
        } else {
            pattern += c;
        }
    }
    return pattern;
}

void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
    for (const auto& wanted : filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, wanted.name.c_str());
        for (const auto& extension : wanted.extensions) {
            gtk_file_filter_add_pattern(filter, extension_pattern(extension).c_str());
        }
        gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
    }
}

// Starts the chooser in the default path's folder, or at the file it names: a save
// dialog proposes that name, an open dialog selects that file when it exists.
void start_at(GtkFileChooser* chooser, FileDialogMode mode, const std::filesystem::path& path) {
    std::error_code ignored;
    if (std::filesystem::is_directory(path, ignored)) {
        gtk_file_chooser_set_current_folder(chooser, path.c_str());
        return;
    }
    if (mode == FileDialogMode::Save) {
        if (path.has_parent_path() && std::filesystem::is_directory(path.parent_path(), ignored)) {
            gtk_file_chooser_set_current_folder(chooser, path.parent_path().c_str());
        }
        gtk_file_chooser_set_current_name(chooser, path.filename().c_str());
    } else if (std::filesystem::exists(path, ignored)) {
        gtk_file_chooser_set_filename(chooser, path.c_str());
    } else if (path.has_parent_path() && std::filesystem::is_directory(path.parent_path(), ignored)) {
        gtk_file_chooser_set_current_folder(chooser, path.parent_path().c_str());
    }
}

std::string default_title(const FileDialogOptions& options) {
    if (options.mode == FileDialogMode::Save) return "Save File";
    if (options.directory) return options.multiple ? "Open Folders" : "Open Folder";
    return options.multiple ? "Open Files" : "Open File";
}

}  // namespace

void GtkRuntime::message_dialog(const std::string& title, const std::string& text, DialogKind kind) {
    show_message_dialog(title, text, kind);
}

void show_message_dialog(const std::string& title, const std::string& text, DialogKind kind) {
    const GtkMessageType type = kind == DialogKind::Error     ? GTK_MESSAGE_ERROR
                                : kind == DialogKind::Warning ? GTK_MESSAGE_WARNING
                                                              : GTK_MESSAGE_INFO;
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, type, GTK_BUTTONS_OK, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
}

std::expected<std::optional<std::vector<std::string>>, std::string> GtkRuntime::choose_files(
    const FileDialogOptions& options) {
    const GtkFileChooserAction action = options.mode == FileDialogMode::Save ? GTK_FILE_CHOOSER_ACTION_SAVE
                                        : options.directory                  ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                                             : GTK_FILE_CHOOSER_ACTION_OPEN;
    const NativeWindow* parent = options.parent ? find(*options.parent) : nullptr;
    const std::string title = options.title.value_or(default_title(options));
    // The native chooser is the desktop's own (through its portal) where it offers one,
    // and the toolkit's dialog elsewhere.
    GtkFileChooserNative* native =
        gtk_file_chooser_native_new(title.c_str(), parent ? parent->window : nullptr, action, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
    if (options.mode == FileDialogMode::Open) gtk_file_chooser_set_select_multiple(chooser, options.multiple);
    if (options.mode == FileDialogMode::Save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    add_filters(chooser, options.filters);
    if (options.default_path) start_at(chooser, options.mode, *options.default_path);

    std::optional<std::vector<std::string>> chosen;
    if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(native)) == GTK_RESPONSE_ACCEPT) {
        chosen.emplace();
        GSList* names = gtk_file_chooser_get_filenames(chooser);
        for (GSList* name = names; name; name = name->next) chosen->emplace_back(static_cast<const char*>(name->data));
        g_slist_free_full(names, g_free);
    }
    g_object_unref(native);
    return chosen;
}

}  // namespace shell::gtk
