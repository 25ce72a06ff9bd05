#pragma once
// Keeps every web view and every frame in it on the application's own pages and on the
// user's local servers: any other navigation is cancelled, logged as one line and
// recorded as a breadcrumb for error reports. The guard opens nothing itself.
//
// Stateless and lock-free; the shell calls the hook on the main thread.

#include <string>

#include "shell/shell.hpp"
#include "shell/url.hpp"

namespace navigation_guard {

// The plugin "navigation-guard": no commands, no scripts, only the navigation hook.
shell::Plugin init();

// The hook: true lets the navigation proceed. A refused one writes
// "[navigation-guard] blocked WebView navigation window=<label> destination=<short form>"
// and hands the same message (without the prefix) as a warning breadcrumb of category
// "navigation.guard" to error reporting, which keeps it only while reporting runs.
bool on_navigation(const shell::Window& webview, const shell::Url& url);

// Allowed: "about:blank" and "about:srcdoc" exactly; the shell's own scheme on host
// "localhost" without a port; http and https on the shell's own host name without a
// port, or on "localhost" (any case), 0.0.0.0, 127.0.0.0/8, [::] and [::1] with any
// port. Everything else is refused.
bool is_allowed_navigation(const shell::Url& url);

// "<scheme>://<host>[:<port>]" for a URL with a host, else "<scheme>:". Path, query,
// fragment and user information never appear.
std::string sanitized_destination(const shell::Url& url);

}  // namespace navigation_guard
