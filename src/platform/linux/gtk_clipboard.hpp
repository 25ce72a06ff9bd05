#pragma once
// The system clipboard through GTK 3: the text the host puts there and the files a file
// manager copied. It lives in a library of its own (kelo_platform_gtk), which only the
// program and this clipboard's tests link, so nothing else needs the toolkit. This header
// needs no GTK headers.
//
// Threads: GTK is used only on the thread that initialised it and runs its main loop (the
// default GLib main context). A call on that thread runs at once; a call from any other
// thread is carried to that loop and waited for, at most for the clipboard's bound. When
// the loop does not finish the call in time (it is busy, or it no longer runs), the call
// fails with an error; should the loop take the call up later, it then does nothing.

#include <chrono>
#include <expected>
#include <string>
#include <thread>
#include <vector>

#include "platform/clipboard.hpp"

namespace platform::gtk {

// How long a call from another thread waits for GTK's main loop, unless told otherwise.
inline constexpr std::chrono::milliseconds default_main_loop_bound{10000};

class GtkSelectionClipboard final : public Clipboard {
public:
    // Binds the clipboard to the calling thread, which must have initialised GTK and be
    // the thread that runs its main loop. Calls from other threads wait at most `bound`.
    explicit GtkSelectionClipboard(std::chrono::milliseconds bound = default_main_loop_bound);

    // Takes over the CLIPBOARD selection with `text` in the usual text forms. GTK keeps
    // serving the text to other programs while its main loop runs, after the call has
    // returned, until another program takes the clipboard. Fails when the window system
    // refuses the selection.
    [[nodiscard]] std::expected<void, std::string> set_text(const std::string& text) override;
    // Asks the clipboard's owner for its copied files: "text/uri-list" when offered, else
    // GNOME's "x-special/gnome-copied-files"; only the file URLs, in the owner's order.
    // Nothing offered in either form (text only, or no owner) gives an empty list; an
    // owner that offers a list and then does not hand it over gives an error. On GTK's
    // thread the call runs the main loop until the owner has answered, so other events
    // and queued tasks may run meanwhile.
    [[nodiscard]] std::expected<std::vector<std::string>, std::string> file_urls() override;

private:
    bool on_main_thread() const { return std::this_thread::get_id() == m_main_thread; }

    std::thread::id m_main_thread;
    std::chrono::milliseconds m_bound;
};

// Puts a GtkSelectionClipboard into the clipboard slot when GTK can open the display,
// initialising GTK on the calling thread, which must then be the one to run GTK's main
// loop. Without a display (DISPLAY and WAYLAND_DISPLAY unset or empty, or one that cannot
// be opened) the in-memory clipboard stays and one line in the log says so.
void install_gtk_clipboard();

}  // namespace platform::gtk
