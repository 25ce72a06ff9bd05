// The dialog plugin: a message goes to the shell's message dialog; open and save show the
// desktop's file chooser (on the headless backend they take the user's queued answer),
// and what the user chose joins the file scopes.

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

// The option `key` of the body's "options" object, or else of the body; null when absent.
const Json& option_value(const Json& args, std::string_view key) {
    static const Json absent;
    const Json* holder = &args;
    if (const auto options = args.find("options"); options != args.end() && options->is_object()) holder = &*options;
    const auto found = holder->find(key);
    return found == holder->end() ? absent : *found;
}

// The filters a page passes: a list of {"name": text, "extensions": [text...]}.
std::expected<std::vector<shell::FileFilter>, std::string> filters_of(const Call& call) {
    const Json& value = option_value(call.args(), "filters");
    std::vector<shell::FileFilter> filters;
    if (value.is_null()) return filters;
    const auto invalid = [&] {
        return std::unexpected("invalid args `filters` for command `" + call.command() +
                               "`: expected a list of filters with a name and a list of extensions");
    };
    if (!value.is_array()) return invalid();
    for (const auto& item : value) {
        if (!item.is_object() || !item.contains("name") || !item["name"].is_string()) return invalid();
        shell::FileFilter filter{item["name"].get<std::string>(), {}};
        if (const auto extensions = item.find("extensions"); extensions != item.end()) {
            if (!extensions->is_array()) return invalid();
            for (const auto& extension : *extensions) {
                if (!extension.is_string()) return invalid();
                filter.extensions.push_back(extension.get<std::string>());
            }
        }
        filters.push_back(std::move(filter));
    }
    return filters;
}

// The chooser's options as the page passed them.
std::expected<shell::FileDialogOptions, std::string> dialog_options(const Call& call, shell::FileDialogMode mode) {
    shell::FileDialogOptions options;
    options.mode = mode;
    options.parent = call.request().window.label();
    auto title = call.option_string("title");
    if (!title) return std::unexpected(title.error());
    options.title = std::move(*title);
    auto default_path = call.option_string("defaultPath");
    if (!default_path) return std::unexpected(default_path.error());
    options.default_path = std::move(*default_path);
    auto filters = filters_of(call);
    if (!filters) return std::unexpected(filters.error());
    options.filters = std::move(*filters);
    if (mode == shell::FileDialogMode::Open) {
        auto multiple = call.option_flag("multiple", false);
        if (!multiple) return std::unexpected(multiple.error());
        auto directory = call.option_flag("directory", false);
        if (!directory) return std::unexpected(directory.error());
        options.multiple = *multiple;
        options.directory = *directory;
    }
    return options;
}

// The user's answer: from the desktop's chooser, or queued without a desktop. Null when
// the user cancelled; otherwise a path, or a list of them when several were allowed.
std::expected<Json, std::string> ask_user(Call& call, shell::FileDialogMode mode) {
    if (!call.app().has_desktop()) {
        call.recorder()->record("dialog", call.command(), call.args());
        return call.recorder()->next_dialog_answer();
    }
    auto options = dialog_options(call, mode);
    if (!options) return std::unexpected(options.error());
    auto chosen = call.app().choose_files(*options);
    if (!chosen) return std::unexpected(chosen.error());
    if (!*chosen || (*chosen)->empty()) return nullptr;
    if (options->multiple) return Json(**chosen);
    return Json((*chosen)->front());
}

Result open(Call& call) {
    auto recursive = call.option_flag("recursive", false);
    if (!recursive) return std::unexpected(recursive.error());
    auto answer = ask_user(call, shell::FileDialogMode::Open);
    if (!answer) return std::unexpected(answer.error());
    call.app().state<shell::FileScopes>()->allow_opened(chosen_paths(*answer), *recursive);
    return *answer;
}

Result save(Call& call) {
    auto answer = ask_user(call, shell::FileDialogMode::Save);
    if (!answer) return std::unexpected(answer.error());
    if (!answer->is_string()) return nullptr;
    call.app().state<shell::FileScopes>()->allow_saved(answer->get<std::string>());
    return *answer;
}

}  // namespace

shell::Plugin dialog_plugin() {
    return make_plugin("dialog", {{"message", message}, {"open", open}, {"save", save}});
}

}  // namespace shell_plugins
