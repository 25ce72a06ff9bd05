#pragma once
// One call of a plugin command: its arguments as the page sent them, and the grants the
// access rules gave it. Shared by the plugins of this folder. Arguments are read through
// the command table's decoder, so a plugin command rejects a bad argument with the same
// text as a command of the program.

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command_table/command_table.hpp"
#include "shell/access_rules.hpp"
#include "shell_plugins/recorder.hpp"
#include "shell/shell.hpp"

namespace shell_plugins {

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
    [[nodiscard]] std::expected<std::string, std::string> string(std::string_view key) const;
    [[nodiscard]] std::expected<std::uint64_t, std::string> number(std::string_view key) const;
    // A list of byte values.
    [[nodiscard]] std::expected<std::string, std::string> bytes(std::string_view key) const;
    // An optional argument: absent or null gives nothing.
    [[nodiscard]] std::expected<std::optional<std::string>, std::string> optional_string(std::string_view key) const;
    [[nodiscard]] std::expected<std::optional<std::uint64_t>, std::string> optional_number(std::string_view key) const;
    // A flag of the body's "options" object (or of the body itself); absent or null gives
    // `otherwise`.
    [[nodiscard]] std::expected<bool, std::string> option_flag(std::string_view key, bool otherwise) const;
    [[nodiscard]] std::expected<std::optional<std::string>, std::string> option_string(std::string_view key) const;

    // The entries of the access rules that let this call through (none for a context
    // without rules).
    std::vector<shell::AccessEntry> granted_entries() const;
    const shell::AccessRules& rules() const;

    // The managed recorder of the headless plugins, registered on first use.
    std::shared_ptr<PluginRecorder> recorder() const;

    // For a command that answers once work elsewhere is done: the request's resolver, for
    // a reply from any thread. The handler's own result is then not sent.
    [[nodiscard]] shell::Resolver reply_later();
    bool replies_later() const { return m_replies_later; }

private:
    command_table::ArgContext arg_context() const;
    // The key of the body's "options" object, or else of the body, decoded as T.
    template <class T>
    [[nodiscard]] std::expected<std::optional<T>, std::string> option(std::string_view key) const;

    shell::App m_app;
    shell::InvokeRequest& m_request;
    std::string m_command;
    Json m_args;
    bool m_replies_later = false;
};

using Handler = std::function<Result(Call&)>;

// The on_invoke of a plugin that answers the commands of `handlers`, each within the
// delivery of its request unless the handler replies later.
std::function<bool(shell::App, const std::string&, shell::InvokeRequest&)> dispatcher(
    std::map<std::string, Handler> handlers);

// The set-up routine that registers the recorder unless it is registered.
[[nodiscard]] std::expected<void, std::string> register_recorder(shell::App app);

// A plugin named `name` that answers `handlers` and sets up with `setup` (by default the
// recorder's registration).
shell::Plugin make_plugin(std::string name, std::map<std::string, Handler> handlers,
                          std::function<std::expected<void, std::string>(shell::App)> setup = register_recorder);

}  // namespace shell_plugins
