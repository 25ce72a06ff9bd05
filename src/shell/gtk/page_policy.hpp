#pragma once
// What the GTK backend adds to the application's pages: the scheme on which pages call
// commands, the script that gives every frame its road to the host, and the
// content-security policy each page is served with.

#include <span>
#include <string>
#include <string_view>

namespace shell::gtk {

// Pages call a command with a POST to "ipc://localhost/<command, percent-encoded>"; the
// body is the JSON text of the arguments, or raw bytes when the query is "raw". The
// answer is the reply's JSON text with status 200, or the rejection's text with 400.
inline constexpr std::string_view ipc_scheme = "ipc";
inline constexpr std::string_view ipc_origin = "ipc://localhost";

// The script put into every frame before any of its own scripts: it defines
// window.__KELO_HOST__ with invoke(command, args) (args a JSON-able value, an
// ArrayBuffer or a typed array) and listen(event, handler), which returns the function
// that stops listening. The host delivers events through its __emit(event, payload).
std::string_view host_bridge_script();

// The JavaScript that hands `event` with `payload` (JSON text) to the page's listeners.
std::string emit_script(std::string_view event, std::string_view payload_json);

// The policy served with a page: `csp` with `script_hashes` added to its script-src (or
// to a script-src made from default-src) and the command scheme added to its
// connect-src the same way, so that the policy admits the embedded scripts and the
// bridge. Directives are kept in their order; others are untouched.
std::string page_policy(std::string_view csp, std::span<const std::string_view> script_hashes);

}  // namespace shell::gtk
