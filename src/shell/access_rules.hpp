#pragma once
// Which shell commands a page may call, from which windows, and with which scopes.
//
// A shell command is addressed by its key, "plugin:" + plugin name + "|" + command. The
// shell's built-in modules use their module name as plugin name: "app", "event",
// "image", "menu", "path", "resources", "tray", "webview", "window". The rules are built
// once with the application context and never change afterwards; every function here
// only reads them and is safe from any thread.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace shell {

// The shell's internal command that hands a page the data of a channel it opened.
// Local pages are never refused it.
inline constexpr std::string_view fetch_channel_data_command = "plugin:channel|fetch";

// Where a grant applies: the application's own pages, or remote pages whose URL
// matches a pattern.
struct AccessContext {
    bool local = true;
    std::string remote_url_pattern;  // remote only
    bool operator==(const AccessContext&) const = default;
};

// One grant of one key.
struct AccessEntry {
    AccessContext context;
    std::vector<std::string> windows;   // window-label patterns, sorted in byte order
    std::vector<std::string> webviews;  // web-view label patterns
    std::optional<std::uint64_t> scope_id;
    bool operator==(const AccessEntry&) const = default;
};

// Values are maps with one key: "url" or "path", whose value is a glob pattern.
struct Scope {
    std::vector<base::Json> allow;
    std::vector<base::Json> deny;
    bool operator==(const Scope&) const = default;
};

using AccessTable = std::map<std::string, std::vector<AccessEntry>>;  // keys in byte order

struct AccessRules {
    // Whether calls of the program's own commands are looked up too. No key names one.
    bool checks_own_commands = false;
    AccessTable allowed;
    AccessTable denied;
    std::map<std::uint64_t, Scope> command_scopes;
    std::map<std::string, Scope> global_scopes;  // by plugin name
};

// Who calls. `local` tells whether the page is one of the application's own; a remote
// page comes with its URL.
struct Caller {
    std::string_view command;
    std::string_view window;
    std::string_view webview;
    bool local = false;
    std::string_view url;
};

// "Command " + name + " not allowed by ACL".
std::string refusal(std::string_view command);

// Decides a call. An own command from a local page (and the channel data fetch) needs
// no lookup and yields no entries; otherwise the entries of the command's key that match
// the caller, or the refusal text when none does or the key is denied.
[[nodiscard]] std::expected<std::vector<AccessEntry>, std::string> check_access(const AccessRules& rules, const Caller& caller);

// The scope a scoped command works under: the command scopes named by the entries that
// let the call through, together with the global scope of `plugin`.
Scope scope_for(const AccessRules& rules, std::string_view plugin, const std::vector<AccessEntry>& entries);

// The patterns stored under `key` ("url" or "path") in a list of scope values.
std::vector<std::string> scope_patterns(const std::vector<base::Json>& values, std::string_view key);

}  // namespace shell
