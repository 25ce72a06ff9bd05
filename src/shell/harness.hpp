#pragma once
// Drives an application on the headless backend from a test. The event loop runs on a
// thread of the harness, which is the application's main thread.

#include <chrono>
#include <future>

#include "shell/headless.hpp"

namespace shell::headless {

// A context with only the window "main" (hidden, 960 x 700), for tests that need no
// other configuration.
shell::AppContext minimal_context();

class Harness {
public:
    // Runs on the built runtime before its event loop starts, so that failures and the
    // resource directory are in place when the set-up runs.
    using Prepare = std::function<void(HeadlessRuntime&)>;

    // Builds the application on the headless backend, calls `prepare` on this thread
    // (still the main thread then) and starts the event loop on a thread of its own,
    // which becomes the main thread. Returns once the set-up has run and Ready was
    // delivered. `handler` receives run events.
    explicit Harness(Builder builder, shell::AppContext context = minimal_context(), RunHandler handler = {},
                     Prepare prepare = {});
    // Ends the event loop (without the exit handlers) if it still runs, and drops the
    // application: handles kept elsewhere then fail with "the event loop has ended".
    ~Harness();

    Harness(const Harness&) = delete;
    Harness& operator=(const Harness&) = delete;

    App app() const { return m_runtime->app(); }
    HeadlessRuntime& runtime() const { return *m_runtime; }

    // Sends a command as a page of window `label` with `origin` (by default the
    // context's local origin) and waits for its reply (at most 30 s, then the reply is
    // the error "no reply": a bound for a reply that never comes, not for a slow one).
    // The reply is the value as a page sees it (page_value): bytes come back as an array
    // of numbers.
    [[nodiscard]] Reply invoke(const std::string& label, const std::string& command,
                               InvokeBody body = Json::object(), std::optional<std::string> origin = std::nullopt);
    // The same from the text a page sends to the text it gets back, through the bridge's
    // reading of arguments and writing of replies (shell/invoke_text.hpp): the reply's
    // text, or the rejection's.
    [[nodiscard]] std::expected<std::string, std::string> invoke_text(const std::string& label,
                                                                      const std::string& command,
                                                                      std::string_view text);
    // Sends a command without waiting. `replies` counts the replies that arrive.
    std::future<Reply> invoke_async(const std::string& label, const std::string& command, InvokeBody body,
                                    std::optional<std::string> origin = std::nullopt,
                                    std::shared_ptr<std::atomic<int>> replies = nullptr);

    // Runs `task` on the main thread and waits for it. False when the loop has ended.
    bool on_main(std::function<void()> task) const;

    void fire_window_event(const std::string& label, const WindowEvent& event);
    void fire_run_event(const RunEvent& event);
    void fire_menu_event(const std::string& tray_id, const std::string& item_id);
    void fire_shortcut(const std::string& shortcut, ShortcutState state);
    void fire_second_instance(const std::vector<std::string>& args, const std::string& cwd = "/");
    bool navigate(const std::string& label, const std::string& url);
    // The user drops files or folders on window `label`.
    void fire_file_drop(const std::string& label, const std::vector<std::string>& paths);
    // A page loads an "asset" URL whose path is `url_path`.
    shell::AssetResponse asset(std::string_view url_path, const shell::HttpHeaders& headers = {});

    // What was emitted, including what other threads queued for the main thread before
    // this call.
    std::vector<Emitted> emits() const;
    // Forgets what was emitted, including what other threads queued before this call.
    void clear_emits();
    std::vector<DialogRecord> dialogs() const { return m_runtime->dialogs(); }

    // Waits for the event loop to end; returns its exit code, or nothing on timeout.
    std::optional<int> wait_for_exit(std::chrono::milliseconds timeout = std::chrono::seconds(30));
    bool restarted() const { return m_runtime->restart_requested(); }

private:
    // Queues the request for the main thread; a queue that refuses it rejects it.
    void send(const std::string& label, const std::string& command, InvokeBody body, std::string origin,
              Resolver resolver);

    std::shared_ptr<HeadlessRuntime> m_runtime;  // the one owner of the application
    std::thread m_loop;
    std::promise<int> m_exit;
    std::shared_future<int> m_exit_future;
};

}  // namespace shell::headless
