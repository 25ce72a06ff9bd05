#include "shell/access_rules.hpp"

#include <algorithm>
#include <initializer_list>

#include "shell/glob.hpp"

namespace shell {

namespace {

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

}  // namespace shell
