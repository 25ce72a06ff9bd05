#include "platform/linux/gtk_clipboard.hpp"

#include <gtk/gtk.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include "base/log.hpp"
#include "platform/display.hpp"
#include "platform/file_url_list.hpp"

namespace platform::gtk {

namespace {

using Placed = std::expected<void, std::string>;
using Urls = std::expected<std::vector<std::string>, std::string>;

// An operation on GTK's thread: it starts there and hands its outcome, exactly once and on
// that thread, to the function it is given (possibly before it returns).
template <typename Result>
using Operation = std::function<void(std::function<void(Result)>)>;

::GtkClipboard* system_clipboard() { return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD); }

// ---- Putting text ----

void give_text(::GtkClipboard*, GtkSelectionData* data, guint, gpointer text) {
    const auto* held = static_cast<const std::string*>(text);
    gtk_selection_data_set_text(data, held->data(), static_cast<gint>(held->size()));
}

void drop_text(::GtkClipboard*, gpointer text) { delete static_cast<std::string*>(text); }

// GTK thread. The text goes to GTK, which hands it to whoever asks until the clipboard is
// taken over, and then drops it.
Placed put_text(const std::string& text) {
    if (text.size() > static_cast<std::size_t>(G_MAXINT)) {
        return std::unexpected(std::string("the text is too long for the clipboard"));
    }
    GtkTargetList* list = gtk_target_list_new(nullptr, 0);
    gtk_target_list_add_text_targets(list, 0);
    gint count = 0;
    GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
    gtk_target_list_unref(list);
    auto held = std::make_unique<std::string>(text);
    const gboolean taken =
        gtk_clipboard_set_with_data(system_clipboard(), targets, static_cast<guint>(count), give_text, drop_text,
                                    held.get());
    gtk_target_table_free(targets, count);
    if (!taken) return std::unexpected(std::string("the window system did not hand the clipboard over"));
    held.release();  // GTK frees it through drop_text
    return {};
}

// ---- Reading the copied files ----

constexpr const char* uri_list_target = "text/uri-list";
constexpr const char* gnome_files_target = "x-special/gnome-copied-files";

struct FileRead {
    std::function<void(Urls)> finish;
    FileListFormat format = FileListFormat::UriList;
};

void on_file_list(::GtkClipboard*, GtkSelectionData* data, gpointer raw) {
    const std::unique_ptr<FileRead> read(static_cast<FileRead*>(raw));
    const gint length = gtk_selection_data_get_length(data);
    if (length < 0) {
        read->finish(std::unexpected(std::string("the clipboard's owner offered copied files but did not hand them over")));
        return;
    }
    const auto* bytes = reinterpret_cast<const char*>(gtk_selection_data_get_data(data));
    read->finish(parse_file_url_list(std::string_view(bytes, static_cast<std::size_t>(length)), read->format));
}

void on_targets(::GtkClipboard* clipboard, GdkAtom* targets, gint count, gpointer raw) {
    std::unique_ptr<FileRead> read(static_cast<FileRead*>(raw));
    const GdkAtom uri_list = gdk_atom_intern_static_string(uri_list_target);
    const GdkAtom gnome_files = gdk_atom_intern_static_string(gnome_files_target);
    bool has_uri_list = false;
    bool has_gnome_files = false;
    for (gint i = 0; i < count; ++i) {
        has_uri_list = has_uri_list || targets[i] == uri_list;
        has_gnome_files = has_gnome_files || targets[i] == gnome_files;
    }
    // No owner, an owner that does not answer and one with other content all mean no
    // copied files.
    if (!has_uri_list && !has_gnome_files) {
        read->finish(std::vector<std::string>{});
        return;
    }
    read->format = has_uri_list ? FileListFormat::UriList : FileListFormat::GnomeCopiedFiles;
    // GTK deletes the window property that carried the targets only once this callback has
    // returned, and the owner answers the next request in that same property: on a busy
    // window system the owner's answer can land before the delete and be wiped out by it.
    // The list is therefore asked for from the main loop, after GTK is done here.
    struct ListRequest {
        ::GtkClipboard* clipboard;
        GdkAtom target;
        std::unique_ptr<FileRead> read;
    };
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer pending) -> gboolean {
            auto* request = static_cast<ListRequest*>(pending);
            gtk_clipboard_request_contents(request->clipboard, request->target, on_file_list,
                                           request->read.release());
            return G_SOURCE_REMOVE;
        },
        new ListRequest{clipboard, has_uri_list ? uri_list : gnome_files, std::move(read)},
        [](gpointer pending) { delete static_cast<ListRequest*>(pending); });
}

// GTK thread. Asks for the offered forms first, so that an owner is asked only for a list
// it has.
void read_file_urls(std::function<void(Urls)> finish) {
    gtk_clipboard_request_targets(system_clipboard(), on_targets, new FileRead{std::move(finish)});
}

// ---- Carrying calls to GTK's thread ----

// Runs `operation` on GTK's thread, which is the calling one, and runs the main loop until
// the operation has finished.
template <typename Result>
Result run_here(const Operation<Result>& operation) {
    std::optional<Result> outcome;
    operation([&outcome](Result result) { outcome = std::move(result); });
    while (!outcome) g_main_context_iteration(nullptr, TRUE);
    return std::move(*outcome);
}

// What a calling thread and GTK's thread share for one carried call.
template <typename Result>
struct Carried {
    std::mutex mutex;
    std::condition_variable finished;
    // Guarded by mutex.
    std::optional<Result> outcome;
    bool abandoned = false;  // the caller stopped waiting: the operation must not start
};

template <typename Result>
struct CarriedTask {
    std::shared_ptr<Carried<Result>> call;
    Operation<Result> operation;
};

template <typename Result>
gboolean start_carried(gpointer raw) {
    auto* task = static_cast<CarriedTask<Result>*>(raw);
    {
        std::lock_guard lock(task->call->mutex);
        if (task->call->abandoned) return G_SOURCE_REMOVE;
    }
    task->operation([call = task->call](Result result) {
        std::lock_guard lock(call->mutex);
        call->outcome = std::move(result);
        call->finished.notify_all();
    });
    return G_SOURCE_REMOVE;
}

// Queues `operation` on GTK's main loop and waits for its outcome at most `bound`.
template <typename Result>
Result run_on_loop(Operation<Result> operation, std::chrono::milliseconds bound) {
    auto call = std::make_shared<Carried<Result>>();
    g_idle_add_full(G_PRIORITY_DEFAULT, start_carried<Result>, new CarriedTask<Result>{call, std::move(operation)},
                    [](gpointer raw) { delete static_cast<CarriedTask<Result>*>(raw); });
    std::unique_lock lock(call->mutex);
    if (!call->finished.wait_for(lock, bound, [&call] { return call->outcome.has_value(); })) {
        call->abandoned = true;
        return std::unexpected("the clipboard is unavailable: GTK's main loop did not answer within " +
                               std::to_string(bound.count()) + " ms");
    }
    return std::move(*call->outcome);
}

// ---- Installing ----

void log_clipboard_in_memory(const std::string& reason) {
    base::log("GTK: " + reason + "; the clipboard is kept within the host");
}

}  // namespace

GtkSelectionClipboard::GtkSelectionClipboard(std::chrono::milliseconds bound)
    : m_main_thread(std::this_thread::get_id()), m_bound(bound) {}

std::expected<void, std::string> GtkSelectionClipboard::set_text(const std::string& text) {
    Operation<Placed> operation = [text](std::function<void(Placed)> finish) { finish(put_text(text)); };
    return on_main_thread() ? run_here(operation) : run_on_loop(std::move(operation), m_bound);
}

std::expected<std::vector<std::string>, std::string> GtkSelectionClipboard::file_urls() {
    Operation<Urls> operation = read_file_urls;
    return on_main_thread() ? run_here(operation) : run_on_loop(std::move(operation), m_bound);
}

void install_gtk_clipboard() {
    if (!display_named()) {
        log_clipboard_in_memory("no display");
        return;
    }
    if (!gtk_init_check(nullptr, nullptr)) {
        log_clipboard_in_memory("cannot open the display");
        return;
    }
    set_clipboard(std::make_shared<GtkSelectionClipboard>());
}

}  // namespace platform::gtk
