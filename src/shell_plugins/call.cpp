/*
 * Turns a plugin's map of named handlers into the callback the shell invokes, and gives each
 * handler a Call to read its arguments and grants through. For a known command the dispatcher
 * builds a Call, runs the handler and sends its result through the request's resolver, unless the
 * handler took the resolver over with reply_later. The Call holds a reference to the request, so
 * it must not outlive the delivery. The default set-up puts in place the PluginRecorder that
 * recorder() looks up.
 */
#include "shell_plugins/call.hpp"

#include "shell/access.hpp"

namespace shell_plugins {

Call::Call(shell::App app, shell::InvokeRequest& request, std::string command)
    : m_app(std::move(app)), m_request(request), m_command(std::move(command)) {
    const auto* body = std::get_if<Json>(&request.body);
    // A body that is no JSON object becomes an empty object here, so args() can be searched by key
    // without a type check. The decoders still get the original body from arg_context().
    m_args = body != nullptr && body->is_object() ? *body : Json::object();
}

command_table::ArgContext Call::arg_context() const {
    return command_table::ArgContext{m_command, m_request.body, m_app, m_request.window};
}

// A null under "options" counts as absent there, so {"options": {"append": null}, "append": true}
// gives true for "append". Any other value under "options" is final: if it fails to decode, the
// body itself is not tried.
template <class T>
std::expected<std::optional<T>, std::string> Call::option(std::string_view key) const {
    const std::string name(key);
    if (const auto* body = std::get_if<Json>(&m_request.body); body != nullptr && body->is_object()) {
        if (const auto options = body->find("options"); options != body->end() && options->is_object()) {
            if (const auto found = options->find(name); found != options->end() && !found->is_null()) {
                return command_table::decode_arg<std::optional<T>>(arg_context(), name, &*found);
            }
        }
    }
    return command_table::read_arg(arg_context(), command_table::key<std::optional<T>>(name));
}

std::expected<std::string, std::string> Call::string(std::string_view key) const {
    return command_table::read_arg(arg_context(), command_table::key<std::string>(std::string(key)));
}

std::expected<std::uint64_t, std::string> Call::number(std::string_view key) const {
    return command_table::read_arg(arg_context(), command_table::key<std::uint64_t>(std::string(key)));
}

// Built from iterators, so zero bytes survive: [72, 0, 105] gives a string of three bytes.
std::expected<std::string, std::string> Call::bytes(std::string_view key) const {
    auto values =
        command_table::read_arg(arg_context(), command_table::key<std::vector<std::uint8_t>>(std::string(key)));
    if (!values) return std::unexpected(values.error());
    return std::string(values->begin(), values->end());
}

std::expected<std::optional<std::string>, std::string> Call::optional_string(std::string_view key) const {
    return command_table::read_arg(arg_context(), command_table::key<std::optional<std::string>>(std::string(key)));
}

std::expected<std::optional<std::uint64_t>, std::string> Call::optional_number(std::string_view key) const {
    return command_table::read_arg(arg_context(), command_table::key<std::optional<std::uint64_t>>(std::string(key)));
}

std::expected<bool, std::string> Call::option_flag(std::string_view key, bool otherwise) const {
    auto flag = option<bool>(key);
    if (!flag) return std::unexpected(flag.error());
    return flag->value_or(otherwise);
}

std::expected<std::optional<std::string>, std::string> Call::option_string(std::string_view key) const {
    return option<std::string>(key);
}

const shell::AccessRules& Call::rules() const {
    static const shell::AccessRules none;
    const auto& context = m_app.context();
    return context.access_rules ? *context.access_rules : none;
}

// Runs the access check anew at each call. A refusal comes back as an empty list, without its
// reason.
std::vector<shell::AccessEntry> Call::granted_entries() const {
    auto entries = shell::check_request(rules(), m_app.context(), m_request);
    return entries ? std::move(*entries) : std::vector<shell::AccessEntry>{};
}

std::shared_ptr<PluginRecorder> Call::recorder() const { return m_app.state<PluginRecorder>(); }

// Must be called before the handler returns, because the dispatcher looks at the flag right after
// that.
shell::Resolver Call::reply_later() {
    m_replies_later = true;
    return m_request.resolver;
}

std::function<bool(shell::App, const std::string&, shell::InvokeRequest&)> dispatcher(
    std::map<std::string, Handler> handlers) {
    return [handlers = std::move(handlers)](shell::App app, const std::string& command, shell::InvokeRequest& request) {
        const auto found = handlers.find(command);
        if (found == handlers.end()) return false;
        Call call(std::move(app), request, command);
        auto result = found->second(call);
        if (!call.replies_later()) request.resolver.reply(std::move(result));
        return true;
    };
}

std::expected<void, std::string> register_recorder(shell::App app) {
    // Plugins that set up this way share one recorder; the first to run creates it.
    if (!app.try_state<PluginRecorder>()) app.manage(std::make_shared<PluginRecorder>());
    return {};
}

shell::Plugin make_plugin(std::string name, std::map<std::string, Handler> handlers,
                          std::function<std::expected<void, std::string>(shell::App)> setup) {
    shell::Plugin plugin;
    plugin.name = std::move(name);
    plugin.setup = std::move(setup);
    plugin.on_invoke = dispatcher(std::move(handlers));
    return plugin;
}

}  // namespace shell_plugins
