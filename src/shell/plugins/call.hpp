#pragma once
// One call of a plugin command: its arguments as the page sent them, and the grants the
// access rules gave it. Shared by the plugins of this folder.

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/access_rules.hpp"
#include "shell/plugins/recorder.hpp"
#include "shell/shell.hpp"

namespace shell::plugins {

using base::Json;
using Result = std::expected<Json, std::string>;

class Call {
public:
    Call(shell::App app, shell::InvokeRequest& request, std::string command);

    shell::App app() const { return m_app; }
    const shell::InvokeRequest& request() const { return m_request; }
    const std::string& command() const { return m_command; }
    const Json& args() const { return m_args; }

    // A required argument of the body, or "invalid args `<key>` for command `<command>`: ...".
    std::expected<std::string, std::string> string(std::string_view key) const;
    std::expected<std::uint64_t, std::string> number(std::string_view key) const;
    std::expected<std::string, std::string> bytes(std::string_view key) const;  // a list of byte values
    // An optional argument: absent or null gives nothing.
    std::expected<std::optional<std::string>, std::string> optional_string(std::string_view key) const;
    std::expected<std::optional<std::uint64_t>, std::string> optional_number(std::string_view key) const;
    // A flag of the body's "options" object (or of the body itself); absent gives `otherwise`.
    std::expected<bool, std::string> option_flag(std::string_view key, bool otherwise) const;
    std::expected<std::optional<std::string>, std::string> option_string(std::string_view key) const;

    // The entries of the access rules that let this call through (none for a context
    // without rules).
    std::vector<AccessEntry> granted_entries() const;
    const AccessRules& rules() const;

    // The managed recorder of the headless plugins, registered on first use.
    std::shared_ptr<PluginRecorder> recorder() const;

private:
    std::string invalid(std::string_view key, const std::string& detail) const;
    const Json* find(std::string_view key) const;
    const Json* find_option(std::string_view key) const;

    shell::App m_app;
    shell::InvokeRequest& m_request;
    std::string m_command;
    Json m_args;
};

using Handler = std::function<Result(Call&)>;

// The on_invoke of a plugin that answers the commands of `handlers`, each within the
// delivery of its request.
std::function<bool(shell::App, const std::string&, shell::InvokeRequest&)> dispatcher(
    std::map<std::string, Handler> handlers);

// The set-up routine that registers the recorder unless it is registered.
std::expected<void, std::string> register_recorder(shell::App app);

// A plugin named `name` that answers `handlers` and sets up with `setup` (by default the
// recorder's registration).
shell::Plugin make_plugin(std::string name, std::map<std::string, Handler> handlers,
                          std::function<std::expected<void, std::string>(shell::App)> setup = register_recorder);

}  // namespace shell::plugins
