// The opener and the shell plugin: they check their scopes, then hand the target to the
// desktop's default handler. The headless backend has no desktop: there they record the
// target they would have handed over.

#include <algorithm>

#include "base/task_pool.hpp"
#include "shell/file_access.hpp"
#include "shell_plugins/call.hpp"
#include "shell_plugins/plugins.hpp"
#include "shell/shell_open.hpp"

namespace shell_plugins {

namespace {

enum class Handover { OpenUrl, OpenPath, Reveal };

// Hands a target that passed its checks to the desktop, or records it without one. A
// handler that cannot be started makes the command fail with the desktop's text.
Result hand_over(Call& call, std::string_view plugin, const std::string& target, Handover how) {
    const shell::App app = call.app();
    if (!app.has_desktop()) {
        call.recorder()->record(std::string(plugin), call.command(), call.args());
        return nullptr;
    }
    if (how == Handover::Reveal) {
        // The file manager may take seconds to answer (the session bus starts one first):
        // the windows run on meanwhile, and the page has its reply when the answer comes.
        const shell::Resolver resolver = call.reply_later();
        base::TaskPool::shared().spawn([app, target, resolver] {
            const auto shown = app.reveal_with_desktop(target);
            resolver.reply(shown ? shell::Reply(nullptr) : shell::Reply(std::unexpected(shown.error())));
        });
        return nullptr;
    }
    const auto handed = how == Handover::OpenUrl ? app.open_with_desktop(target, shell::DesktopTarget::Url)
                                                 : app.open_with_desktop(target, shell::DesktopTarget::Path);
    if (!handed) return std::unexpected(handed.error());
    return nullptr;
}

bool any_match(const std::vector<std::string>& patterns, std::string_view text, shell::GlobMode mode,
               shell::LeadingDot dot) {
    return std::any_of(patterns.begin(), patterns.end(),
                       [&](const std::string& pattern) { return shell::glob_match(pattern, text, mode, dot); });
}

shell::Scope opener_scope(const Call& call) { return shell::scope_for(call.rules(), "opener", call.granted_entries()); }

// The opener's settings decide whether a wildcard matches a name beginning with ".".
shell::LeadingDot opener_leading_dot(const Call& call) {
    const auto& plugins = call.app().context().plugins;
    const auto settings = plugins.find("opener");
    if (settings == plugins.end()) return shell::LeadingDot::Literal;
    const auto literal = settings->second.find("requireLiteralLeadingDot");
    if (literal == settings->second.end() || !literal->is_boolean()) return shell::LeadingDot::Literal;
    return literal->get<bool>() ? shell::LeadingDot::Literal : shell::LeadingDot::Wildcard;
}

std::vector<std::string> path_patterns(const Call& call, const std::vector<Json>& values) {
    const auto cache_dir = call.app().state<shell::FileScopes>()->cache_dir();
    std::vector<std::string> patterns;
    for (const auto& pattern : shell::scope_patterns(values, "path")) {
        if (auto expanded = shell::expand_pattern(pattern, cache_dir)) patterns.push_back(std::move(*expanded));
    }
    return patterns;
}

// Opens the target of argument `key` when no forbidden pattern and some
// allowed pattern of the opener's scope match it.
Result open_in_scope(Call& call, std::string_view key, shell::GlobMode mode, std::string_view refusal) {
    auto target = call.string(key);
    if (!target) return std::unexpected(target.error());
    const shell::Scope scope = opener_scope(call);
    const shell::LeadingDot dot = mode == shell::GlobMode::Path ? opener_leading_dot(call) : shell::LeadingDot::Literal;
    const auto patterns = [&](const std::vector<Json>& values) {
        return mode == shell::GlobMode::Path ? path_patterns(call, values) : shell::scope_patterns(values, key);
    };
    if (any_match(patterns(scope.deny), *target, mode, dot) || !any_match(patterns(scope.allow), *target, mode, dot)) {
        return std::unexpected(std::string(refusal) + *target);
    }
    return hand_over(call, "opener", *target, mode == shell::GlobMode::Path ? Handover::OpenPath : Handover::OpenUrl);
}

Result open_url(Call& call) { return open_in_scope(call, "url", shell::GlobMode::Text, "Not allowed to open url "); }

Result open_path(Call& call) { return open_in_scope(call, "path", shell::GlobMode::Path, "Not allowed to open path "); }

Result reveal_item_in_dir(Call& call) {
    auto path = call.string("path");
    if (!path) return std::unexpected(path.error());
    return hand_over(call, "opener", *path, Handover::Reveal);
}

Result shell_open(Call& call) {
    auto target = call.string("path");
    if (!target) return std::unexpected(target.error());
    const auto& plugins = call.app().context().plugins;
    const auto settings = plugins.find("shell");
    if (settings == plugins.end() || !shell::shell_open_allowed(settings->second, *target)) {
        return std::unexpected("Not allowed to open " + *target);
    }
    return hand_over(call, "shell", *target, Handover::OpenUrl);
}

}  // namespace

shell::Plugin opener_plugin() {
    return make_plugin(
        "opener", {{"open_url", open_url}, {"open_path", open_path}, {"reveal_item_in_dir", reveal_item_in_dir}});
}

shell::Plugin shell_plugin() { return make_plugin("shell", {{"open", shell_open}}); }

}  // namespace shell_plugins
