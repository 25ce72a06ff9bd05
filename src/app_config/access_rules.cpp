#include "app_config/access_rules.hpp"

#include <algorithm>
#include <initializer_list>

#include "app_config/glob.hpp"

namespace app_config {

namespace {

// Every window of the program: the main window, the notch overlay, remote windows and
// workbench windows (also remote ones, "remote-<sidecar>-workbench-<id>").
AccessEntry local_entry(std::optional<std::uint64_t> scope_id = std::nullopt) {
    return AccessEntry{
        .context = AccessContext{.local = true, .remote_url_pattern = {}},
        .windows = {"main", "notch", "remote-*", "workbench-*"},
        .webviews = {},
        .scope_id = scope_id,
    };
}

void grant(AccessTable& table, std::string_view plugin, std::initializer_list<std::string_view> commands) {
    for (const auto command : commands) {
        table["plugin:" + std::string(plugin) + "|" + std::string(command)].push_back(local_entry());
    }
}

constexpr std::uint64_t open_path_scope = 1;

base::Json pattern_value(std::string_view key, std::string_view pattern) {
    base::Json value = base::Json::object();
    value[std::string(key)] = std::string(pattern);
    return value;
}

// The share of the built-in modules.
void grant_modules(AccessTable& allowed) {
    grant(allowed, "app",
          {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "shell_version",
           "supports_multiple_windows", "version"});
    // The default permissions grant the event commands, and a second set grants them again.
    for (int twice = 0; twice < 2; ++twice) grant(allowed, "event", {"emit", "emit_to", "listen", "unlisten"});
    grant(allowed, "image", {"from_bytes", "from_path", "new", "rgba", "size"});
    grant(allowed, "menu",
          {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
           "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
           "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text",
           "text"});
    grant(allowed, "path",
          {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"});
    grant(allowed, "resources", {"close"});
    grant(allowed, "tray",
          {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
           "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"});
    grant(allowed, "webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"});
    // Read-only window queries, plus show, hide and the title-bar maximise toggle:
    // windows are opened, focused and closed through the program's own commands.
    grant(allowed, "window",
          {"activity_name", "available_monitors", "current_monitor", "cursor_position", "get_all_windows", "hide",
           "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable",
           "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
           "is_minimizable", "is_minimized", "is_resizable", "is_visible", "monitor_from_point", "outer_position",
           "outer_size", "primary_monitor", "scale_factor", "scene_identifier", "show", "theme", "title"});
}

// The share of the plugins other than the file system.
void grant_plugins(AccessRules& rules) {
    auto& allowed = rules.allowed;
    grant(allowed, "deep-link", {"get_current"});
    grant(allowed, "dialog", {"message", "open", "save"});
    grant(allowed, "opener", {"open_url", "reveal_item_in_dir"});
    allowed["plugin:opener|open_path"].push_back(local_entry(open_path_scope));
    grant(allowed, "os", {"arch", "exe_extension", "family", "hostname", "locale", "os_type", "platform", "version"});
    grant(allowed, "sentry", {"breadcrumb", "envelope"});
    grant(allowed, "shell", {"open"});
    grant(allowed, "updater", {"check", "download", "download_and_install", "install"});

    rules.command_scopes[open_path_scope] = Scope{.allow = {pattern_value("path", "**")}, .deny = {}};
    rules.global_scopes["opener"] = Scope{
        .allow = {pattern_value("url", "mailto:*"), pattern_value("url", "tel:*"), pattern_value("url", "http://*"),
                  pattern_value("url", "https://*")},
        .deny = {},
    };
}

// The file-system plugin: reads and listing below the cache folder, and writes through
// the write set; both sets create folders, so "mkdir" is granted twice.
void grant_file_system(AccessRules& rules) {
    grant(rules.allowed, "fs",
          {"mkdir", "scope-app-index", "read_dir", "read_file", "read_text_file", "read_text_file_lines",
           "read_text_file_lines_next", "exists", "scope-app-recursive"});
    grant(rules.allowed, "fs",
          {"mkdir", "create", "copy_file", "remove", "rename", "truncate", "ftruncate", "write", "write_file",
           "write_text_file"});
    rules.global_scopes["fs"] = Scope{
        .allow = {pattern_value("path", "$APPCACHE"), pattern_value("path", "$APPCACHE/**")},
        .deny = {},
    };
}

bool any_matches(const std::vector<std::string>& patterns, std::string_view label) {
    return std::any_of(patterns.begin(), patterns.end(),
                       [&](const std::string& pattern) { return glob_match(pattern, label); });
}

bool entry_admits(const AccessEntry& entry, const Caller& caller) {
    if (entry.context.local != caller.local) return false;
    if (!caller.local && !glob_match(entry.context.remote_url_pattern, caller.url)) return false;
    return any_matches(entry.webviews, caller.webview) || any_matches(entry.windows, caller.window);
}

void append(std::vector<base::Json>& to, const std::vector<base::Json>& from) {
    to.insert(to.end(), from.begin(), from.end());
}

}  // namespace

AccessRules access_rules() {
    AccessRules rules;
    rules.checks_own_commands = false;
    grant_modules(rules.allowed);
    grant_plugins(rules);
    grant_file_system(rules);
    return rules;
}

std::string refusal(std::string_view command) { return "Command " + std::string(command) + " not allowed by ACL"; }

std::expected<std::vector<AccessEntry>, std::string> check_access(const AccessRules& rules, const Caller& caller) {
    const bool shell_command = caller.command.starts_with("plugin:");
    if (caller.local) {
        if (!shell_command && !rules.checks_own_commands) return std::vector<AccessEntry>{};
        // A remote page is not handed channel data: it can open no channel of its own,
        // so whatever it fetched would be a local page's.
        if (caller.command == fetch_channel_data_command) return std::vector<AccessEntry>{};
    }
    const std::string key(caller.command);
    if (rules.denied.contains(key)) return std::unexpected(refusal(caller.command));
    const auto found = rules.allowed.find(key);
    if (found == rules.allowed.end()) return std::unexpected(refusal(caller.command));
    std::vector<AccessEntry> passing;
    for (const auto& entry : found->second) {
        if (entry_admits(entry, caller)) passing.push_back(entry);
    }
    if (passing.empty()) return std::unexpected(refusal(caller.command));
    return passing;
}

Scope scope_for(const AccessRules& rules, std::string_view plugin, const std::vector<AccessEntry>& entries) {
    Scope scope;
    for (const auto& entry : entries) {
        if (!entry.scope_id) continue;
        if (const auto found = rules.command_scopes.find(*entry.scope_id); found != rules.command_scopes.end()) {
            append(scope.allow, found->second.allow);
            append(scope.deny, found->second.deny);
        }
    }
    if (const auto global = rules.global_scopes.find(std::string(plugin)); global != rules.global_scopes.end()) {
        append(scope.allow, global->second.allow);
        append(scope.deny, global->second.deny);
    }
    return scope;
}

std::vector<std::string> scope_patterns(const std::vector<base::Json>& values, std::string_view key) {
    std::vector<std::string> patterns;
    for (const auto& value : values) {
        if (!value.is_object()) continue;
        const auto found = value.find(std::string(key));
        if (found != value.end() && found->is_string()) patterns.push_back(found->get<std::string>());
    }
    return patterns;
}

}  // namespace app_config
