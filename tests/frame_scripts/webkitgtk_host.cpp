// Opens pages in the GTK backend's web views on a private X server, with the host's
// document-start frame scripts registered as the host registers them and a test agent's
// script ahead of them, so that the browser tests can run in WebKitGTK. Keys and clicks
// go through XTest, so the pages see them as trusted events from the window system.
//
// Usage: kelo_frame_script_webkitgtk <agent script file> <frame-voice key as 64 hex digits>
//
// Standard input carries one JSON request per line, standard output one JSON reply per
// line with the request's "id" and either "ok": true or "error": a text:
//   {"id", "op": "open", "url", "userAgent"}   a fresh window on `url` (the one before it
//                                               is destroyed), answered once it has the
//                                               keyboard focus
//   {"id", "op": "key", "keysym", "down"}       one key pressed (down: true) or released
//   {"id", "op": "click", "x", "y", "button"}   one click of button 1, 2 or 3 at a point of
//                                               the web view, in its CSS pixels
// The program ends when its standard input does, and its X server with it.

#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "base/json.hpp"
#include "frame_voice/frame_voice.hpp"
#include "preview_escape/preview_escape.hpp"
#include "shell/gtk/backend.hpp"
#include "shell/gtk/gtk_runtime.hpp"
#include "space_browser/space_browser.hpp"
#include "support/virtual_display.hpp"

namespace {

using shell::gtk::GtkRuntime;
using shell::gtk::NativeWindow;

std::mutex output_mutex;
FILE* replies = nullptr;  // standard output as it was at start

void reply(const base::Json& id, const std::string& error = {}) {
    base::Json answer{{"id", id}};
    if (error.empty()) {
        answer["ok"] = true;
    } else {
        answer["error"] = error;
    }
    const std::string line = base::to_json_compact(answer) + "\n";
    std::lock_guard lock(output_mutex);
    std::fwrite(line.data(), 1, line.size(), replies);
    std::fflush(replies);
}

enum class KeyMotion { Press, Release };

// What the requests act on; lives on the main thread.
class Driver {
public:
    Driver(std::shared_ptr<GtkRuntime> runtime, Display* x) : m_runtime(std::move(runtime)), m_x(x) {}

    void handle(const base::Json& request) {
        const base::Json id = request.value("id", base::Json());
        const std::string op = request.value("op", "");
        if (op == "open") return open(id, request.value("url", ""), request.value("userAgent", ""));
        if (op == "key") {
            return key(id, request.value("keysym", ""),
                       request.value("down", false) ? KeyMotion::Press : KeyMotion::Release);
        }
        if (op == "click") {
            return click(id, request.value("x", 0.0), request.value("y", 0.0), request.value("button", 1));
        }
        reply(id, "unknown op " + op);
    }

private:
    struct Waiting {
        Driver* driver;
        base::Json id;
        std::string label;
    };

    void open(const base::Json& id, const std::string& url, const std::string& user_agent) {
        const shell::App app = m_runtime->app();
        if (auto old = app.get_window(m_label)) (void)old->destroy();
        m_label = "frames-" + std::to_string(++m_opened);
        shell::WindowConfig config;
        config.label = m_label;
        config.url = url;
        config.x = 0;
        config.y = 0;
        config.width = 1000;
        config.height = 760;
        config.decorations = false;
        if (!user_agent.empty()) config.user_agent = user_agent;
        if (auto made = app.create_window(config); !made) return reply(id, made.error());
        NativeWindow* window = m_runtime->native(m_label);
        if (!window) return reply(id, "the window did not open");
        // A right click would pop up the view's context menu, which takes the pointer and
        // the keyboard away from the page.
        g_signal_connect(window->view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
        // The shell opens no windows for pages, so there window.open answers null whatever
        // a frame script does with the call. Here a page may open a window that is never
        // shown, so that a call a script passes on can be told from one it stops.
        webkit_settings_set_javascript_can_open_windows_automatically(webkit_web_view_get_settings(window->view), TRUE);
        g_signal_connect(window->view, "create", G_CALLBACK(on_create), nullptr);
        // The keyboard focus can go to the window only once the X server shows it.
        g_signal_connect_data(window->window, "map-event", G_CALLBACK(on_map), new Waiting{this, id, m_label},
                              [](gpointer data, GClosure*) { delete static_cast<Waiting*>(data); },
                              GConnectFlags(0));
    }

    static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
        return TRUE;
    }

    static GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction*, gpointer) {
        return webkit_web_view_new_with_related_view(view);
    }

    static gboolean on_map(GtkWidget* widget, GdkEvent*, gpointer data) {
        auto* waiting = static_cast<Waiting*>(data);
        Driver& driver = *waiting->driver;
        NativeWindow* window = driver.m_runtime->native(waiting->label);
        if (!window || waiting->id.is_null()) return FALSE;
        // No window manager runs on the private server, so the focus is set directly.
        XSetInputFocus(driver.m_x, gdk_x11_window_get_xid(gtk_widget_get_window(widget)), RevertToParent,
                       CurrentTime);
        XSync(driver.m_x, False);
        gtk_widget_grab_focus(GTK_WIDGET(window->view));
        reply(waiting->id);
        waiting->id = nullptr;
        return FALSE;
    }

    void key(const base::Json& id, const std::string& keysym_name, KeyMotion motion) {
        const KeySym keysym = XStringToKeysym(keysym_name.c_str());
        const KeyCode code = keysym == NoSymbol ? 0 : XKeysymToKeycode(m_x, keysym);
        if (code == 0) return reply(id, "no key for " + keysym_name);
        XTestFakeKeyEvent(m_x, code, motion == KeyMotion::Press ? True : False, CurrentTime);
        XSync(m_x, False);
        reply(id);
    }

    void click(const base::Json& id, double x, double y, int button) {
        NativeWindow* window = m_runtime->native(m_label);
        if (!window) return reply(id, "no window");
        if (button < 1 || button > 3) return reply(id, "no button " + std::to_string(button));
        int origin_x = 0;
        int origin_y = 0;
        gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(window->view)), &origin_x, &origin_y);
        XTestFakeMotionEvent(m_x, 0, origin_x + static_cast<int>(x), origin_y + static_cast<int>(y), CurrentTime);
        XTestFakeButtonEvent(m_x, static_cast<unsigned>(button), True, CurrentTime);
        XTestFakeButtonEvent(m_x, static_cast<unsigned>(button), False, CurrentTime);
        XSync(m_x, False);
        reply(id);
    }

    std::shared_ptr<GtkRuntime> m_runtime;
    Display* m_x;
    std::string m_label;
    int m_opened = 0;
};

// The server's standard keyboard has no key whose only modifier is Meta: its Meta_L shares
// Alt's modifier, and WebKitGTK reports Super as no modifier at all. Like a layout with a
// Meta key of its own, a spare key code becomes Meta_R on the otherwise unused Mod3, so
// that a test can press Meta without Alt.
bool add_meta_key(Display* x) {
    int low = 0;
    int high = 0;
    XDisplayKeycodes(x, &low, &high);
    int spare = 0;
    for (int code = high; code >= low && spare == 0; --code) {
        if (XkbKeycodeToKeysym(x, static_cast<KeyCode>(code), 0, 0) == NoSymbol) spare = code;
    }
    if (spare == 0) return false;
    KeySym meta = XK_Meta_R;
    XChangeKeyboardMapping(x, spare, 1, &meta, 1);
    XModifierKeymap* modifiers = XGetModifierMapping(x);
    modifiers = XInsertModifiermapEntry(modifiers, static_cast<KeyCode>(spare), Mod3MapIndex);
    const bool set = XSetModifierMapping(x, modifiers) == MappingSuccess;
    XFreeModifiermap(modifiers);
    XSync(x, False);
    return set;
}

std::optional<std::string> read_file(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

int main(int argc, char** argv) {
    const auto agent = argc == 3 ? read_file(argv[1]) : std::nullopt;
    const auto key = argc == 3 ? frame_voice::bytes_from_hex(argv[2]) : std::nullopt;
    if (!agent || !key) {
        std::fputs("usage: kelo_frame_script_webkitgtk <agent script file> <frame-voice key as 64 hex digits>\n",
                   stderr);
        return 2;
    }
    // The replies keep standard output to themselves: what the toolkit and the web
    // processes (which inherit it) print goes to standard error instead.
    replies = ::fdopen(::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3), "w");
    if (!replies || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) return 1;
    // A held key repeats as on a real keyboard, and the test waits for the repeats it
    // wants. The server's first repeat comes late enough that a key pressed and released
    // by a busy test never repeats, and the next ones far enough apart that a test which
    // has seen the repeats it wants lets go of the key before another.
    test_support::VirtualDisplay display("1280x800x24", {"-ardelay", "600", "-arinterval", "600"});
    if (!display.running()) {
        std::fputs("Xvfb did not start\n", stderr);
        return 1;
    }
    ::setenv("DISPLAY", display.name().c_str(), 1);
    ::unsetenv("WAYLAND_DISPLAY");
    Display* x = XOpenDisplay(display.name().c_str());
    if (!x || !add_meta_key(x)) {
        std::fputs("no X connection or no spare key for Meta\n", stderr);
        return 1;
    }

    // The agent first, then the host's frame scripts in the host's order.
    shell::Plugin agent_plugin = shell::plugin_named("test-agent");
    agent_plugin.frame_script = *agent;
    shell::Builder builder;
    builder.plugin(std::move(agent_plugin));
    builder.plugin(preview_escape::init());
    builder.plugin(frame_voice::init_with_key(*key));
    builder.plugin(space_browser::init());
    shell::AppContext context;
    context.local_origin = "kelo://localhost";
    auto built = builder.build(std::move(context), shell::gtk::backend());
    if (!built) {
        std::fprintf(stderr, "the application was not built: %s\n", built.error().c_str());
        return 1;
    }
    auto runtime = std::dynamic_pointer_cast<GtkRuntime>(*built);
    if (!runtime) return 1;
    auto driver = std::make_shared<Driver>(runtime, x);

    std::thread reader([runtime, driver] {
        for (std::string line; std::getline(std::cin, line);) {
            auto request = base::parse_json_strict(line);
            if (!request || !request->is_object()) {
                reply(nullptr, "not a JSON object: " + line);
                continue;
            }
            (void)runtime->post([driver, request = std::move(*request)] { driver->handle(request); });
        }
        (void)runtime->post([runtime = runtime.get()] { runtime->end_loop(0); });
    });
    const int code = runtime->run_loop([](shell::App, const shell::RunEvent&) {});
    reader.join();
    driver.reset();
    runtime.reset();
    *built = nullptr;
    XCloseDisplay(x);
    return code;
}
