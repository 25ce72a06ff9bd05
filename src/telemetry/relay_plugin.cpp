#include "telemetry/relay_plugin.hpp"

#include <variant>

#include "base/json_read.hpp"

namespace telemetry {

namespace embedded {
// The text of relay_script.js, compiled in by the build.
extern const std::string_view relay_script;
}  // namespace embedded

namespace {

// The reader's texts, as the command table words them for the program's own commands.
std::string invalid_args(const std::string& key, const std::string& command, const std::string& detail) {
    return "invalid args `" + key + "` for command `" + command + "`: " + detail;
}

std::expected<const base::Json*, std::string> argument(const shell::InvokeRequest& request, const std::string& command,
                                                       const std::string& key) {
    const auto* body = std::get_if<base::Json>(&request.body);
    if (body == nullptr) {
        return std::unexpected(invalid_args(key, command,
                                            "command " + command + " expected a value for key " + key +
                                                " but the IPC call used a bytes payload"));
    }
    auto value = body->is_object() ? body->find(key) : body->end();
    if (!body->is_object() || value == body->end()) {
        return std::unexpected(invalid_args(key, command, "command " + command + " missing required key " + key));
    }
    return &*value;
}

shell::Reply envelope_command(Client& client, const shell::InvokeRequest& request) {
    if (const auto* bytes = std::get_if<shell::Bytes>(&request.body)) {
        auto captured = client.capture_envelope(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
        if (!captured) return std::unexpected(captured.error());
        return base::Json();
    }
    auto value = argument(request, "envelope", "envelope");
    if (!value) return std::unexpected(value.error());
    if (!(*value)->is_string()) {
        return std::unexpected(invalid_args("envelope", "envelope", base::invalid_type(**value, "a string")));
    }
    auto captured = client.capture_envelope((*value)->get_ref<const std::string&>());
    if (!captured) return std::unexpected(captured.error());
    return base::Json();
}

shell::Reply breadcrumb_command(Client& client, const shell::InvokeRequest& request) {
    auto value = argument(request, "breadcrumb", "breadcrumb");
    if (!value) return std::unexpected(value.error());
    if (!(*value)->is_object()) {
        return std::unexpected(invalid_args("breadcrumb", "breadcrumb", base::invalid_type(**value, "a map")));
    }
    client.add_breadcrumb(**value);
    return base::Json();
}

}  // namespace

std::string_view relay_frame_script() { return embedded::relay_script; }

shell::Plugin relay_plugin(std::shared_ptr<Client> client) {
    shell::Plugin plugin;
    plugin.name = std::string(relay_plugin_name);
    plugin.frame_script = std::string(relay_frame_script());
    plugin.on_invoke = [client = std::move(client)](shell::App, const std::string& command,
                                                    shell::InvokeRequest& request) {
        if (command == "envelope") {
            request.resolver.reply(envelope_command(*client, request));
            return true;
        }
        if (command == "breadcrumb") {
            request.resolver.reply(breadcrumb_command(*client, request));
            return true;
        }
        return false;
    };
    return plugin;
}

}  // namespace telemetry
