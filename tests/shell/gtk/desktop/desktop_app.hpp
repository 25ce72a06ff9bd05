#pragma once
// The application's own context and built-in plugins on the GTK backend, with one blank
// window "main", and calls of plugin commands as a local page of that window makes them.

#include <chrono>
#include <expected>
#include <future>
#include <memory>
#include <string>

#include "app_config/app_context.hpp"
#include "shell/gtk/gtk_harness.hpp"
#include "shell_plugins/plugins.hpp"

namespace shell::gtk::testing {

inline AppContext desktop_context() {
    auto generated = app_config::generate_context(app_config::web_ui_assets());
    EXPECT_TRUE(generated.has_value());
    AppContext context = std::move(*generated);
    std::erase_if(context.windows, [](const WindowConfig& window) { return window.label != "main"; });
    WindowConfig& main = context.windows.at(0);
    main.url = "about:blank";
    main.visible = true;
    main.center = false;
    main.x = 0;
    main.y = 0;
    main.width = 400;
    main.height = 300;
    return context;
}

inline Builder desktop_builder() {
    Builder builder;
    builder.plugin(shell_plugins::opener_plugin());
    builder.plugin(shell_plugins::shell_plugin());
    builder.plugin(shell_plugins::dialog_plugin());
    builder.plugin(shell_plugins::fs_plugin());
    return builder;
}

using Reply = std::expected<Json, std::string>;

// Sends `command` with `args` from a local page of window "main" and returns at once;
// the future gives the reply. The request is delivered on the main thread, where a
// dialog it opens runs its own loop.
inline std::future<Reply> send(const GtkHarness& harness, const std::string& command, Json args) {
    auto reply = std::make_shared<std::promise<Reply>>();
    auto future = reply->get_future();
    App app = harness.app();
    Resolver resolver([reply](Reply answer) { reply->set_value(std::move(answer)); });
    InvokeRequest request{command, InvokeBody(std::move(args)), Window("main", app.runtime()),
                          app.context().local_origin, resolver};
    auto runtime = app.runtime();
    auto posted = runtime->post(
        [runtime, request = std::make_shared<InvokeRequest>(std::move(request))]() mutable {
            runtime->deliver_invoke(std::move(*request));
        });
    if (!posted) reply->set_value(std::unexpected(posted.error()));
    return future;
}

// The reply to `command`, or "no reply within <limit>" when none came.
inline Reply await_reply(std::future<Reply>& reply, std::chrono::seconds limit = std::chrono::seconds(60)) {
    if (reply.wait_for(limit) != std::future_status::ready) {
        return std::unexpected("no reply within " + std::to_string(limit.count()) + " s");
    }
    return reply.get();
}

inline Reply call(const GtkHarness& harness, const std::string& command, Json args) {
    auto reply = send(harness, command, std::move(args));
    return await_reply(reply);
}

}  // namespace shell::gtk::testing
