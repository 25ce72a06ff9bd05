/*
 * Opens a window on a given display, gives it the keyboard focus and gathers typed characters on a
 * background thread. The constructor returns once the server has handled the focus request, so
 * keys sent after that can be read back. From then on the reader thread takes the events from the
 * connection, turns key symbols into code points and appends them as UTF-8 under a mutex. The
 * destructor has to wake and join that thread before it closes the connection.
 */
#pragma once
// A small X window of the test's own that takes the keyboard focus and reads back, as
// text, the keys typed into it.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

namespace test_support {

class TestWindow {
public:
    explicit TestWindow(const std::string& display_name) {
        m_display = XOpenDisplay(display_name.c_str());
        // Without a display no reader thread is started; open() then returns false and the
        // destructor has nothing to undo.
        if (!m_display) return;
        const int screen = DefaultScreen(m_display);
        m_window = XCreateSimpleWindow(m_display, RootWindow(m_display, screen), 10, 10, 200, 100, 0, 0,
                                       WhitePixel(m_display, screen));
        // Selected before the window is mapped, since the loop below would wait forever if the
        // MapNotify event were missed.
        XSelectInput(m_display, m_window, KeyPressMask | StructureNotifyMask);
        XMapWindow(m_display, m_window);
        for (XEvent event;;) {
            XNextEvent(m_display, &event);
            if (event.type == MapNotify) break;
        }
        // X refuses the focus to a window that is not yet viewable, hence the wait above.
        XSetInputFocus(m_display, m_window, RevertToParent, CurrentTime);
        XSync(m_display, False);
        m_reader = std::thread([this] { read_keys(); });
    }
    ~TestWindow() {
        if (!m_display) return;
        // Set before the wake-up is sent, so the reader sees it when it next tests its loop
        // condition.
        m_stop = true;
        // A client message wakes the reader out of its wait for the next event.
        Display* waker = XOpenDisplay(DisplayString(m_display));
        if (waker) {
            XEvent wake{};
            wake.xclient.type = ClientMessage;
            wake.xclient.window = m_window;
            wake.xclient.format = 32;
            // With NoEventMask the event goes to the client that created the window, whatever
            // events it selected. Closing the waker's connection also flushes the request.
            XSendEvent(waker, m_window, False, NoEventMask, &wake);
            XCloseDisplay(waker);
        }
        m_reader.join();
        XCloseDisplay(m_display);
    }
    TestWindow(const TestWindow&) = delete;
    TestWindow& operator=(const TestWindow&) = delete;

    bool open() const { return m_display != nullptr; }

    // The text typed into the window so far, in UTF-8.
    std::string text() const {
        std::lock_guard lock(m_mutex);
        return m_text;
    }

private:
    void read_keys() {
        while (!m_stop) {
            XEvent event;
            XNextEvent(m_display, &event);
            if (event.type == MappingNotify) {
                // Xlib keeps a copy of the keyboard map; without this refresh, keys remapped while
                // the window is open would be read by their old symbols.
                XRefreshKeyboardMapping(&event.xmapping);
                continue;
            }
            // Keys pressed with Control are shortcuts, not text.
            if (event.type != KeyPress || (event.xkey.state & ControlMask) != 0) continue;
            KeySym keysym = NoSymbol;
            char ignored[16];
            // The symbol is used and not the buffer, whose text is limited to Latin-1.
            XLookupString(&event.xkey, ignored, sizeof(ignored), &keysym, nullptr);
            append(keysym);
        }
    }

    void append(KeySym keysym) {
        char32_t code_point = 0;
        // Latin-1 symbols equal their code points, so 0xe9 is é. Other Unicode characters carry
        // 0x01 in the top byte: 0x010020ac gives 0x20ac, the euro sign.
        if (keysym == XK_Return) code_point = U'\n';
        else if (keysym == XK_Tab) code_point = U'\t';
        else if ((keysym >= 0x20 && keysym <= 0x7e) || (keysym >= 0xa0 && keysym <= 0xff)) code_point = static_cast<char32_t>(keysym);
        else if ((keysym & 0xff000000) == 0x01000000) code_point = static_cast<char32_t>(keysym & 0x00ffffff);
        else return;  // modifiers and other keys type nothing
        std::lock_guard lock(m_mutex);
        encode(code_point);
    }

    // The caller must hold m_mutex. As an example, 0xe9 takes two bytes, c3 a9, and 0x20ac takes
    // three, e2 82 ac.
    void encode(char32_t c) {
        if (c < 0x80) {
            m_text += static_cast<char>(c);
        } else if (c < 0x800) {
            m_text += static_cast<char>(0xc0 | (c >> 6));
            m_text += static_cast<char>(0x80 | (c & 0x3f));
        } else if (c < 0x10000) {
            m_text += static_cast<char>(0xe0 | (c >> 12));
            m_text += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
            m_text += static_cast<char>(0x80 | (c & 0x3f));
        } else {
            m_text += static_cast<char>(0xf0 | (c >> 18));
            m_text += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
            m_text += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
            m_text += static_cast<char>(0x80 | (c & 0x3f));
        }
    }

    Display* m_display = nullptr;
    Window m_window = 0;
    std::thread m_reader;
    // Atomic because the destructor writes it while the reader thread tests it.
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_mutex;
    std::string m_text;  // guarded by m_mutex
};

}  // namespace test_support
