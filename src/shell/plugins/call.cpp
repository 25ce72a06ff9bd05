#include "shell/plugins/call.hpp"

#include "base/json_read.hpp"
#include "shell/access.hpp"

namespace shell::plugins {

Call::Call(shell::App app, shell::InvokeRequest& request, std::string command)
    : m_app(std::move(app)), m_request(request), m_command(std::move(command)) {
    const auto* body = std::get_if<Json>(&request.body);
    m_args = body != nullptr && body->is_object() ? *body : Json::object();
}

namespace {

// A whole number that is not negative, however the JSON reader stored it.
std::optional<std::uint64_t> unsigned_value(const Json& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(value.get<std::int64_t>());
    return std::nullopt;
}

}  // namespace

std::string Call::invalid(std::string_view key, const std::string& detail) const {
    return "invalid args `" + std::string(key) + "` for command `" + m_command + "`: " + detail;
}

const Json* Call::find(std::string_view key) const {
    const auto found = m_args.find(std::string(key));
    if (found == m_args.end() || found->is_null()) return nullptr;
    return &*found;
}

const Json* Call::find_option(std::string_view key) const {
    if (const auto options = m_args.find("options"); options != m_args.end() && options->is_object()) {
        const auto found = options->find(std::string(key));
        if (found != options->end() && !found->is_null()) return &*found;
    }
    return find(key);
}

std::expected<std::string, std::string> Call::string(std::string_view key) const {
    const Json* value = find(key);
    if (value == nullptr) return std::unexpected(invalid(key, "missing required key " + std::string(key)));
    if (!value->is_string()) return std::unexpected(invalid(key, base::invalid_type(*value, "a string")));
    return value->get<std::string>();
}

std::expected<std::uint64_t, std::string> Call::number(std::string_view key) const {
    const Json* value = find(key);
    if (value == nullptr) return std::unexpected(invalid(key, "missing required key " + std::string(key)));
    const auto number = unsigned_value(*value);
    if (!number) return std::unexpected(invalid(key, base::invalid_type(*value, "u64")));
    return *number;
}

std::expected<std::string, std::string> Call::bytes(std::string_view key) const {
    const Json* value = find(key);
    if (value == nullptr) return std::unexpected(invalid(key, "missing required key " + std::string(key)));
    if (!value->is_array()) return std::unexpected(invalid(key, base::invalid_type(*value, "a sequence")));
    std::string bytes;
    bytes.reserve(value->size());
    for (const auto& item : *value) {
        const auto byte = unsigned_value(item);
        if (!byte || *byte > 255) return std::unexpected(invalid(key, base::invalid_type(item, "u8")));
        bytes.push_back(static_cast<char>(*byte));
    }
    return bytes;
}

std::expected<std::optional<std::string>, std::string> Call::optional_string(std::string_view key) const {
    if (find(key) == nullptr) return std::optional<std::string>();
    auto value = string(key);
    if (!value) return std::unexpected(value.error());
    return std::optional<std::string>(std::move(*value));
}

std::expected<std::optional<std::uint64_t>, std::string> Call::optional_number(std::string_view key) const {
    if (find(key) == nullptr) return std::optional<std::uint64_t>();
    auto value = number(key);
    if (!value) return std::unexpected(value.error());
    return std::optional<std::uint64_t>(*value);
}

std::expected<bool, std::string> Call::option_flag(std::string_view key, bool otherwise) const {
    const Json* value = find_option(key);
    if (value == nullptr) return otherwise;
    if (!value->is_boolean()) return std::unexpected(invalid(key, base::invalid_type(*value, "a boolean")));
    return value->get<bool>();
}

std::expected<std::optional<std::string>, std::string> Call::option_string(std::string_view key) const {
    const Json* value = find_option(key);
    if (value == nullptr) return std::optional<std::string>();
    if (!value->is_string()) return std::unexpected(invalid(key, base::invalid_type(*value, "a string")));
    return std::optional<std::string>(value->get<std::string>());
}

const AccessRules& Call::rules() const {
    static const AccessRules none;
    const auto& context = m_app.context();
    return context.access_rules ? *context.access_rules : none;
}

std::vector<AccessEntry> Call::granted_entries() const {
    auto entries = shell::check_request(rules(), m_app.context(), m_request);
    return entries ? std::move(*entries) : std::vector<AccessEntry>{};
}

std::shared_ptr<PluginRecorder> Call::recorder() const { return m_app.state<PluginRecorder>(); }

std::function<bool(shell::App, const std::string&, shell::InvokeRequest&)> dispatcher(
    std::map<std::string, Handler> handlers) {
    return [handlers = std::move(handlers)](shell::App app, const std::string& command, shell::InvokeRequest& request) {
        const auto found = handlers.find(command);
        if (found == handlers.end()) return false;
        Call call(std::move(app), request, command);
        request.resolver.reply(found->second(call));
        return true;
    };
}

std::expected<void, std::string> register_recorder(shell::App app) {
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

}  // namespace shell::plugins
