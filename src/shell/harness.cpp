/*
 * Runs an application on the headless backend and lets a test thread stand in for its pages, its
 * user and the system. The constructor builds the runtime and gives its event loop a thread;
 * on_main posts a closure to that loop and blocks until it has run, which turns events into plain
 * blocking calls. Commands go through send instead, and a Resolver fills a promise whose future
 * the caller holds. The loop's exit code comes back through a promise too.
 */
#include "shell/harness.hpp"

#include "base/thread.hpp"
#include "shell/invoke_text.hpp"

namespace shell::headless {

shell::AppContext minimal_context() {
    shell::AppContext context;
    // invoke_async sends this origin when its caller names none, and invoke_text has no other.
    context.local_origin = "kelo://localhost";
    context.local_http_host = "kelo.localhost";
    context.product_name = "Kelowyn";
    context.version = "1.4.0";
    shell::WindowConfig main;
    main.label = "main";
    main.url = "index.html";
    main.title = "Kelowyn";
    main.width = 960;
    main.height = 700;
    main.min_width = 600;
    main.min_height = 400;
    main.center = true;
    main.visible = false;
    context.windows.push_back(main);
    return context;
}

Harness::Harness(Builder builder, shell::AppContext context, RunHandler handler, Prepare prepare) {
    auto runtime = builder.build(std::move(context), backend());
    if (!runtime) base::internal_error("harness: cannot build the application: " + runtime.error());
    // The cast is unchecked and relies on backend() having built a HeadlessRuntime.
    m_runtime = std::static_pointer_cast<HeadlessRuntime>(std::move(*runtime));
    if (prepare) prepare(*m_runtime);
    // Taken before the thread starts, and shared so that wait_for_exit can read the exit code more
    // than once.
    m_exit_future = m_exit.get_future().share();
    m_loop = base::start_thread("harness-main", [this, handler = std::move(handler)] {
        m_exit.set_value(m_runtime->run_loop(handler));
    });
    // Wait until set-up has run and Ready was delivered.
    on_main([] {});
}

// The post may be refused because the loop has already ended, which is fine here. The join has to
// come before the members go: the thread uses m_runtime and m_exit, and destroying a joinable
// std::thread terminates the process.
Harness::~Harness() {
    (void)m_runtime->post([runtime = m_runtime.get()] { runtime->end_loop(0); });
    m_loop.join();
}

std::future<Reply> Harness::invoke_async(const std::string& label, const std::string& command, InvokeBody body,
                                         std::optional<std::string> origin, std::shared_ptr<std::atomic<int>> replies) {
    // Shared because send copies the resolver, while a std::promise can only be moved.
    auto promise = std::make_shared<std::promise<Reply>>();
    auto future = promise->get_future();
    Resolver resolver([promise, replies](Reply reply) {
        // Counted before the promise is filled, so whoever sees the future ready also sees this
        // reply in the count.
        if (replies) ++*replies;
        if (reply) reply = page_value(std::move(*reply));
        promise->set_value(std::move(reply));
    });
    send(label, command, std::move(body), origin.value_or(m_runtime->context().local_origin), std::move(resolver));
    return future;
}

void Harness::send(const std::string& label, const std::string& command, InvokeBody body, std::string origin,
                   Resolver resolver) {
    // The request gets a copy of the resolver; the one kept here can still reject when the queue
    // refuses the task and the request is lost with it.
    InvokeRequest request{command, std::move(body), Window(label, m_runtime), std::move(origin), resolver};
    auto posted = m_runtime->post([runtime = m_runtime.get(), request = std::move(request)]() mutable {
        runtime->deliver_invoke(std::move(request));
    });
    if (!posted) resolver.reject(posted.error());
}

Reply Harness::invoke(const std::string& label, const std::string& command, InvokeBody body,
                      std::optional<std::string> origin) {
    auto future = invoke_async(label, command, std::move(body), std::move(origin));
    // After a timeout a late reply does no harm: the resolver still owns the promise, and its
    // value goes unread.
    if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        return std::unexpected(std::string("no reply"));
    }
    return future.get();
}

std::expected<std::string, std::string> Harness::invoke_text(const std::string& label, const std::string& command,
                                                            std::string_view text) {
    // Arguments are read on the calling thread; text that cannot be read returns its error here
    // and no command is sent.
    auto arguments = m_runtime->read_invoke_arguments(command, text);
    if (!arguments) return std::unexpected(std::move(arguments.error()));
    auto promise = std::make_shared<std::promise<std::expected<std::string, std::string>>>();
    auto future = promise->get_future();
    // As a bridge does, the text is written on the thread that replies.
    Resolver resolver([promise](Reply reply) {
        if (reply) {
            promise->set_value(reply_text(*reply));
        } else {
            promise->set_value(std::unexpected(std::move(reply.error())));
        }
    });
    send(label, command, std::move(*arguments), m_runtime->context().local_origin, std::move(resolver));
    if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        return std::unexpected(std::string("no reply"));
    }
    return future.get();
}

// Not for use on the main thread, which would wait for a task that it has to run itself.
bool Harness::on_main(std::function<void()> task) const {
    auto done = std::make_shared<std::promise<void>>();
    auto future = done->get_future();
    auto posted = m_runtime->post([task = std::move(task), done] {
        task();
        done->set_value();
    });
    if (!posted) return false;
    // With a copy left here, a dropped task would leave the promise alive and get() waiting
    // forever. Without it, destroying the task breaks the promise and get() throws the
    // future_error caught below.
    done.reset();  // the queued task now owns the only promise
    // The loop may end before it reaches the task; then the promise is dropped.
    try {
        future.get();
        return true;
    } catch (const std::future_error&) {
        return false;
    }
}

std::vector<Emitted> Harness::emits() const {
    // Emits from other threads are queued for the main thread; let those queued so far land.
    (void)on_main([] {});
    return m_runtime->emits();
}

void Harness::clear_emits() {
    (void)on_main([] {});
    // Without the empty task before it, an emit still queued would land after the clear and show
    // up in the next emits().
    m_runtime->clear_emits();
}

void Harness::fire_window_event(const std::string& label, const WindowEvent& event) {
    // Returns once the event has been delivered; if the loop has ended, the event is dropped
    // without notice, as in the other fire_ methods.
    on_main([this, label, event] { m_runtime->deliver_window_event(label, event); });
}

void Harness::fire_run_event(const RunEvent& event) {
    on_main([this, event] { m_runtime->deliver_run_event(event); });
}

void Harness::fire_menu_event(const std::string& tray_id, const std::string& item_id) {
    on_main([this, tray_id, item_id] { m_runtime->deliver_menu_event(tray_id, item_id); });
}

void Harness::fire_shortcut(const std::string& shortcut, ShortcutState state) {
    on_main([this, shortcut, state] { m_runtime->deliver_shortcut(shortcut, state); });
}

void Harness::fire_second_instance(const std::vector<std::string>& args, const std::string& cwd) {
    on_main([this, args, cwd] { m_runtime->deliver_second_instance(args, cwd); });
}

bool Harness::navigate(const std::string& label, const std::string& url) {
    bool allowed = false;
    // Capturing locals by reference works because on_main returns only when the task has run or is
    // gone. If it never ran, the answer stays false.
    on_main([&] { allowed = m_runtime->deliver_navigation(label, url); });
    return allowed;
}

void Harness::fire_file_drop(const std::string& label, const std::vector<std::string>& paths) {
    on_main([this, label, paths] { m_runtime->deliver_file_drop(label, paths); });
}

shell::AssetResponse Harness::asset(std::string_view url_path, const shell::HttpHeaders& headers) {
    // Runs on the calling thread, not through on_main.
    return m_runtime->asset_request(url_path, headers);
}

std::optional<int> Harness::wait_for_exit(std::chrono::milliseconds timeout) {
    // A timeout leaves the future untouched, so the call can be repeated; a timeout of 0 only
    // polls.
    if (m_exit_future.wait_for(timeout) != std::future_status::ready) return std::nullopt;
    return m_exit_future.get();
}

}  // namespace shell::headless
