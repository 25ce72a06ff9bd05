#include "app_config/access_rules.hpp"

#include <initializer_list>

namespace app_config {

using shell::AccessContext;
using shell::AccessEntry;
using shell::AccessRules;
using shell::AccessTable;
using shell::Scope;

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

}  // namespace

AccessRules access_rules() {
    AccessRules rules;
    rules.checks_own_commands = false;
    grant_modules(rules.allowed);
    grant_plugins(rules);
    grant_file_system(rules);
    return rules;
}

}  // namespace app_config
