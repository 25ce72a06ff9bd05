// The opener and the shell plugin: they check their scopes, then record the target they
// would hand to the system (the headless backend opens nothing).

#include <algorithm>

#include "app_config/file_access.hpp"
#include "app_config/plugins/call.hpp"
#include "app_config/plugins/plugins.hpp"
#include "app_config/shell_open.hpp"

namespace app_config {

namespace {

using plugin_call::Call;
using plugin_call::Json;
using plugin_call::Result;

// An empty list matches nothing, so an empty allow list refuses every target and an empty deny
// list blocks none.
bool any_match(const std::vector<std::string>& patterns, std::string_view text, GlobMode mode, LeadingDot dot) {
    return std::any_of(patterns.begin(), patterns.end(),
                       [&](const std::string& pattern) { return glob_match(pattern, text, mode, dot); });
}

Scope opener_scope(const Call& call) { return scope_for(call.rules(), "opener", call.granted_entries()); }

// The opener's settings decide whether a wildcard matches a name beginning with ".".
LeadingDot opener_leading_dot(const Call& call) {
    const auto& plugins = call.app().context().plugins;
    const auto settings = plugins.find("opener");
    // With no opener settings, no such key or a value that is not a boolean, a wildcard does not
    // match a leading dot; only an explicit false loosens that.
    if (settings == plugins.end()) return LeadingDot::Literal;
    const auto literal = settings->second.find("requireLiteralLeadingDot");
    if (literal == settings->second.end() || !literal->is_boolean()) return LeadingDot::Literal;
    return literal->get<bool>() ? LeadingDot::Literal : LeadingDot::Wildcard;
}

// Turns one list of scope values into the patterns that are matched. A pattern for which
// expand_pattern gives nothing is left out and takes no part in the decision.
std::vector<std::string> path_patterns(const Call& call, const std::vector<Json>& values) {
    const auto cache_dir = call.app().state<FileScopes>()->cache_dir();
    std::vector<std::string> patterns;
    for (const auto& pattern : scope_patterns(values, "path")) {
        if (auto expanded = expand_pattern(pattern, cache_dir)) patterns.push_back(std::move(*expanded));
    }
    return patterns;
}

Result open_url(Call& call) {
    auto url = call.string("url");
    if (!url) return std::unexpected(url.error());
    const Scope scope = opener_scope(call);
    // A deny match wins: a url matched by both lists is refused, and so is one matched by neither.
    // The patterns are used without the expansion that paths get, and requireLiteralLeadingDot has
    // no effect here.
    const bool allowed = !any_match(scope_patterns(scope.deny, "url"), *url, GlobMode::Text, LeadingDot::Literal) &&
                         any_match(scope_patterns(scope.allow, "url"), *url, GlobMode::Text, LeadingDot::Literal);
    if (!allowed) return std::unexpected("Not allowed to open url " + *url);
    // Recording comes after the check, so a refused call leaves no entry.
    call.recorder()->record("opener", call.command(), call.args());
    return nullptr;
}

Result open_path(Call& call) {
    auto path = call.string("path");
    if (!path) return std::unexpected(path.error());
    const Scope scope = opener_scope(call);
    const LeadingDot dot = opener_leading_dot(call);
    // One dot setting serves both lists: when it is false, wildcards in deny patterns match
    // dotfiles just as those in allow patterns do.
    const bool allowed = !any_match(path_patterns(call, scope.deny), *path, GlobMode::Path, dot) &&
                         any_match(path_patterns(call, scope.allow), *path, GlobMode::Path, dot);
    if (!allowed) return std::unexpected("Not allowed to open path " + *path);
    call.recorder()->record("opener", call.command(), call.args());
    return nullptr;
}

Result reveal_item_in_dir(Call& call) {
    auto path = call.string("path");
    if (!path) return std::unexpected(path.error());
    call.recorder()->record("opener", call.command(), call.args());
    return nullptr;
}

// Unlike open_url and open_path, this command does not look at granted entries; the shell plugin's
// settings and the target decide.
Result shell_open(Call& call) {
    auto target = call.string("path");
    if (!target) return std::unexpected(target.error());
    const auto& plugins = call.app().context().plugins;
    const auto settings = plugins.find("shell");
    // The test for missing settings must come first, because the end iterator may not be
    // dereferenced.
    if (settings == plugins.end() || !shell_open_allowed(settings->second, *target)) {
        return std::unexpected("Not allowed to open " + *target);
    }
    call.recorder()->record("shell", call.command(), call.args());
    return nullptr;
}

}  // namespace

shell::Plugin opener_plugin() {
    shell::Plugin plugin;
    plugin.name = "opener";
    plugin.setup = plugin_call::register_recorder;
    // A handler has to be listed here under its command name to be reachable, since the functions
    // themselves are local to this file.
    plugin.on_invoke = plugin_call::dispatcher({
        {"open_url", open_url},
        {"open_path", open_path},
        {"reveal_item_in_dir", reveal_item_in_dir},
    });
    return plugin;
}

shell::Plugin shell_plugin() {
    shell::Plugin plugin;
    plugin.name = "shell";
    plugin.setup = plugin_call::register_recorder;
    plugin.on_invoke = plugin_call::dispatcher({{"open", shell_open}});
    return plugin;
}

}  // namespace app_config
