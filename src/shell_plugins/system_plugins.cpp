// Operating-system information, deep links and the updater, on every backend.

#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>

#include "shell/deep_link.hpp"
#include "shell_plugins/call.hpp"
#include "shell_plugins/plugins.hpp"
#include "platform/locale.hpp"
#include "shell/runtime.hpp"

namespace shell_plugins {

namespace {


#ifdef __APPLE__
constexpr std::string_view platform_name = "macos";
#else
constexpr std::string_view platform_name = "linux";
#endif

utsname system_names() {
    utsname names{};
    ::uname(&names);
    return names;
}

Result arch(Call&) {
    const std::string machine = system_names().machine;
    return machine == "arm64" ? "aarch64" : machine;
}

Result hostname(Call&) {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return nullptr;
    return std::string(name);
}

Result locale(Call&) {
    const auto languages = platform::preferred_languages();
    if (languages.empty()) return nullptr;
    std::string tag = languages.front();
    std::replace(tag.begin(), tag.end(), '_', '-');
    return tag;
}

Result deep_link_current(Call& call) { return call.app().state<shell::DeepLinks>()->get_current(); }

Result update_check(Call& call) {
    call.recorder()->record("updater", call.command(), call.args());
    return nullptr;
}

Result update_refused(Call& call) {
    call.recorder()->record("updater", call.command(), call.args());
    return std::unexpected(std::string("no update is available"));
}

}  // namespace

shell::Plugin os_plugin() {
    return make_plugin(
        "os",
        {
            {"arch", arch},
            {"exe_extension", [](Call&) -> Result { return ""; }},
            {"family", [](Call&) -> Result { return "unix"; }},
            {"hostname", hostname},
            {"locale", locale},
            {"os_type", [](Call&) -> Result { return std::string(platform_name); }},
            {"platform", [](Call&) -> Result { return std::string(platform_name); }},
            {"version", [](Call&) -> Result { return std::string(system_names().release); }},
        },
        nullptr);
}

shell::Plugin deep_link_plugin() {
    return make_plugin(
        "deep-link", {{"get_current", deep_link_current}}, [](shell::App app) -> std::expected<void, std::string> {
            if (app.try_state<shell::DeepLinks>()) return {};
            // The handle does not keep the application alive, so the state may hold it.
            app.manage(std::make_shared<shell::DeepLinks>([app](std::string_view event, const base::Json& payload) {
                app.emit(std::string(event), payload);
            }));
            return {};
        });
}

shell::Plugin updater_plugin(UpdateCheck check) {
    auto plugin = make_plugin("updater", {{"check", update_check},
                                          {"download", update_refused},
                                          {"install", update_refused},
                                          {"download_and_install", update_refused}});
    if (!check) return plugin;
    plugin.on_invoke = [check = std::move(check), others = std::move(plugin.on_invoke)](
                           shell::App app, const std::string& command, shell::InvokeRequest& request) {
        if (command != "check") return others(std::move(app), command, request);
        check(std::move(app), request.resolver);
        return true;
    };
    return plugin;
}

}  // namespace shell_plugins
