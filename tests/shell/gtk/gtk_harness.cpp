/*
 * Runs an application on one long-lived GTK thread while the test body stays on its own thread.
 * The constructor queues a job that builds the application and then stays inside its event loop;
 * promises carry the runtime, the Ready event and the exit code back. While the loop runs, tests
 * reach the widgets through on_main, on which run_js and wait_until are built. The destructor ends
 * the loop, which frees the thread, and then queues the clean-up there. Because the job holds the
 * only worker until its loop ends, one harness must be gone before the next is built.
 */
#include "shell/gtk/gtk_harness.hpp"

#include <gtest/gtest.h>

#include <future>

#include "base/task_pool.hpp"
#include "shell/gtk/backend.hpp"
#include "support/process_fixtures.hpp"
#include "support/virtual_display.hpp"

namespace shell::gtk::testing {

namespace {

// One Xvfb for the whole test program, ended when the program ends.
test_support::VirtualDisplay& x_server() {
    // Built on the first call, so the server starts when a test first asks for the display name.
    static test_support::VirtualDisplay server("1280x800x24");
    return server;
}

// The one thread on which GTK and WebKit live in a test program: a pool of one worker
// runs its jobs in order.
base::TaskPool& gtk_thread() {
    static base::TaskPool thread(1);
    return thread;
}

}  // namespace

std::string test_display() { return x_server().name(); }

AppContext blank_main_window(const PhysicalRect& frame) {
    AppContext context;
    context.local_origin = "kelo://localhost";
    WindowConfig window;
    window.label = "main";
    window.url = "about:blank";
    window.x = frame.position.x;
    window.y = frame.position.y;
    window.width = frame.size.width;
    window.height = frame.size.height;
    context.windows.push_back(window);
    return context;
}

// Waits in two steps, first for the build and then for Ready. If the display or the build fails,
// m_runtime stays null and ready() answers false.
GtkHarness::GtkHarness(Builder builder, AppContext context) : m_ended(std::make_shared<std::promise<int>>()) {
    const std::string display = test_display();
    if (display.empty()) {
        ADD_FAILURE() << "Xvfb did not start";
        return;
    }
    ::setenv("DISPLAY", display.c_str(), 1);
    ::unsetenv("WAYLAND_DISPLAY");
    auto built = std::make_shared<std::promise<std::shared_ptr<GtkRuntime>>>();
    auto ready = std::make_shared<std::promise<void>>();
    auto holder = std::make_shared<Builder>(std::move(builder));
    gtk_thread().spawn([holder, context = std::move(context), built, ready, ended = m_ended]() mutable {
        auto runtime = holder->build(std::move(context), backend());
        // The error travels as an exception through the promise and is thrown again by get() on
        // the test's thread, where it becomes a test failure.
        if (!runtime) {
            built->set_exception(std::make_exception_ptr(std::runtime_error(runtime.error())));
            return;
        }
        auto gtk = std::dynamic_pointer_cast<GtkRuntime>(*runtime);
        // Handed over before the loop starts, because run_loop does not return until the
        // application ends.
        built->set_value(gtk);
        const int code = gtk->run_loop([ready](App, const RunEvent& event) {
            if (event.kind == RunEventKind::Ready) ready->set_value();
        });
        ended->set_value(code);
    });
    try {
        m_runtime = built->get_future().get();
    } catch (const std::exception& error) {
        ADD_FAILURE() << "the application was not built: " << error.what();
        return;
    }
    ready->get_future().wait();
}

GtkHarness::~GtkHarness() {
    // Without a runtime no loop was started, and waiting for the exit code would never end.
    if (!m_runtime) return;
    (void)m_runtime->post([runtime = m_runtime.get()] { runtime->end_loop(0); });
    // Once the exit code is there, run_loop has returned and the worker can take the clean-up job
    // below.
    m_ended->get_future().wait();
    // The runtime is dropped on the GTK thread, where its widgets live.
    auto done = std::make_shared<std::promise<void>>();
    gtk_thread().spawn([runtime = std::move(m_runtime), done]() mutable {
        runtime.reset();
        // Runs whatever the dropped widgets left pending, without blocking, so that it does not
        // spill into the next harness.
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        done->set_value();
    });
    done->get_future().wait();
}

// The task is captured by reference, which holds because the call waits for it to finish.
void GtkHarness::on_main(const std::function<void()>& task) const {
    auto done = m_runtime->on_main([&task]() -> std::expected<void, std::string> {
        task();
        return {};
    });
    ASSERT_TRUE(done.has_value()) << done.error();
}

// Starts the script on the GTK thread but waits on the caller's. Call it from the test body, not
// from inside on_main: there the wait would stop the loop that has to deliver the answer.
std::string GtkHarness::run_js(const std::string& label, const std::string& body) const {
    auto result = std::make_shared<std::promise<std::string>>();
    auto future = result->get_future();
    on_main([&] {
        NativeWindow* window = m_runtime->native(label);
        if (!window) {
            result->set_value("error: no window " + label);
            return;
        }
        // A C callback takes only a plain pointer, so a heap copy of the shared pointer goes
        // along. It keeps the promise alive even if the wait below has given up.
        auto* slot = new std::shared_ptr<std::promise<std::string>>(result);
        webkit_web_view_call_async_javascript_function(
            window->view, body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr, nullptr,
            [](GObject* view, GAsyncResult* async, gpointer data) {
                // Takes the copy back, so it is freed on every way out of the callback.
                std::unique_ptr<std::shared_ptr<std::promise<std::string>>> promise(
                    static_cast<std::shared_ptr<std::promise<std::string>>*>(data));
                GError* error = nullptr;
                JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), async,
                                                                                         &error);
                if (!value) {
                    (*promise)->set_value(std::string("error: ") + (error ? error->message : "unknown"));
                    g_clear_error(&error);
                    return;
                }
                // This text stays for an undefined result, and also when the value has no JSON
                // form.
                std::string text = "undefined";
                if (!jsc_value_is_undefined(value)) {
                    char* json = jsc_value_to_json(value, 0);
                    if (json) text = json;
                    g_free(json);
                }
                g_object_unref(value);
                (*promise)->set_value(text);
            },
            slot);
    });
    if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return "error: no answer";
    return future.get();
}

bool GtkHarness::wait_until(const std::function<bool()>& probe, std::chrono::milliseconds limit) const {
    return test_support::eventually(
        [&] {
            // Each probe is a separate task, so the loop can handle events between two attempts;
            // the answer stays false if the task could not run.
            bool answered = false;
            on_main([&] { answered = probe(); });
            return answered;
        },
        limit);
}

}  // namespace shell::gtk::testing
