#include "shell/gtk/gtk_harness.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <future>
#include <thread>

#include "shell/gtk/backend.hpp"

namespace shell::gtk::testing {

namespace {

// One Xvfb for the whole test program, killed when the program ends.
class XServer {
public:
    XServer() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        m_pid = ::fork();
        if (m_pid == 0) {
            // A test program that dies takes its X server with it.
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            ::dup2(fds[1], 3);
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 2);
            ::execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1280x800x24", "-nolisten", "tcp",
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        std::string number;
        char c = 0;
        while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        ::close(fds[0]);
        if (!number.empty()) m_display = ":" + number;
    }
    ~XServer() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    const std::string& display() const { return m_display; }

private:
    pid_t m_pid = -1;
    std::string m_display;
};

// The one thread on which GTK and WebKit live in a test program.
class GtkThread {
public:
    GtkThread() : m_thread([this] { work(); }) {}
    ~GtkThread() {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }
    void run(std::function<void()> job) {
        {
            std::lock_guard lock(m_mutex);
            m_jobs.push_back(std::move(job));
        }
        m_wake.notify_all();
    }

private:
    void work() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [this] { return m_stop || !m_jobs.empty(); });
                if (m_jobs.empty()) return;
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
            }
            job();
        }
    }
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    bool m_stop = false;
    std::thread m_thread;
};

XServer& x_server() {
    static XServer server;
    return server;
}

GtkThread& gtk_thread() {
    static GtkThread thread;
    return thread;
}

}  // namespace

std::string test_display() { return x_server().display(); }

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
    gtk_thread().run([holder, context = std::move(context), built, ready, ended = m_ended]() mutable {
        auto runtime = holder->build(std::move(context), backend());
        if (!runtime) {
            built->set_exception(std::make_exception_ptr(std::runtime_error(runtime.error())));
            return;
        }
        auto gtk = std::dynamic_pointer_cast<GtkRuntime>(*runtime);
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
    if (!m_runtime) return;
    (void)m_runtime->post([runtime = m_runtime.get()] { runtime->end_loop(0); });
    m_ended->get_future().wait();
    // The runtime is dropped on the GTK thread, where its widgets live.
    auto done = std::make_shared<std::promise<void>>();
    gtk_thread().run([runtime = std::move(m_runtime), done]() mutable {
        runtime.reset();
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        done->set_value();
    });
    done->get_future().wait();
}

void GtkHarness::on_main(const std::function<void()>& task) const {
    auto done = m_runtime->on_main([&task]() -> std::expected<void, std::string> {
        task();
        return {};
    });
    ASSERT_TRUE(done.has_value()) << done.error();
}

std::string GtkHarness::run_js(const std::string& label, const std::string& body) const {
    auto result = std::make_shared<std::promise<std::string>>();
    auto future = result->get_future();
    on_main([&] {
        NativeWindow* window = m_runtime->native(label);
        if (!window) {
            result->set_value("error: no window " + label);
            return;
        }
        auto* slot = new std::shared_ptr<std::promise<std::string>>(result);
        webkit_web_view_call_async_javascript_function(
            window->view, body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr, nullptr,
            [](GObject* view, GAsyncResult* async, gpointer data) {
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
    if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return "error: no answer";
    return future.get();
}

bool GtkHarness::wait_until(const std::function<bool()>& probe, std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        bool answered = false;
        on_main([&] { answered = probe(); });
        if (answered) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace shell::gtk::testing
