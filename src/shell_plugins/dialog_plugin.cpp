// The dialog plugin: a message goes to the shell's message dialog; open and save take
// the user's queued answer, and what the user chose joins the file scopes.

#include "shell/file_access.hpp"
#include "shell_plugins/call.hpp"
#include "shell_plugins/plugins.hpp"

namespace shell_plugins {

namespace {


Result message(Call& call) {
    auto text = call.string("message");
    if (!text) return std::unexpected(text.error());
    auto title = call.optional_string("title");
    if (!title) return std::unexpected(title.error());
    auto kind_name = call.optional_string("kind");
    if (!kind_name) return std::unexpected(kind_name.error());
    shell::DialogKind kind = shell::DialogKind::Info;
    if (*kind_name == "warning")
        kind = shell::DialogKind::Warning;
    else if (*kind_name == "error")
        kind = shell::DialogKind::Error;
    call.recorder()->record("dialog", call.command(), call.args());
    call.app().message_dialog(title->value_or(call.app().context().product_name), *text, kind);
    return "Ok";
}

std::vector<std::string> chosen_paths(const Json& answer) {
    std::vector<std::string> paths;
    if (answer.is_string()) paths.push_back(answer.get<std::string>());
    if (answer.is_array()) {
        for (const auto& item : answer) {
            if (item.is_string()) paths.push_back(item.get<std::string>());
        }
    }
    return paths;
}

Result open(Call& call) {
    auto recursive = call.option_flag("recursive", false);
    if (!recursive) return std::unexpected(recursive.error());
    call.recorder()->record("dialog", call.command(), call.args());
    Json answer = call.recorder()->next_dialog_answer();
    call.app().state<shell::FileScopes>()->allow_opened(chosen_paths(answer), *recursive);
    return answer;
}

Result save(Call& call) {
    call.recorder()->record("dialog", call.command(), call.args());
    Json answer = call.recorder()->next_dialog_answer();
    if (answer.is_string())
        call.app().state<shell::FileScopes>()->allow_saved(answer.get<std::string>());
    else
        answer = nullptr;
    return answer;
}

}  // namespace

shell::Plugin dialog_plugin() {
    return make_plugin("dialog", {{"message", message}, {"open", open}, {"save", save}});
}

}  // namespace shell_plugins
