#include "updater/plugin_check.hpp"

#include "base/task_pool.hpp"

namespace updater {

namespace {

base::Json release_reply(const component::Release& release, const base::SemVer& current) {
    return base::Json{
        {"version", release.version},
        {"currentVersion", base::to_string(current)},
        {"date", release.date ? base::Json(component::date_text(*release.date)) : base::Json(nullptr)},
        {"body", release.notes ? base::Json(*release.notes) : base::Json(nullptr)},
    };
}

shell::Reply check_configured(const shell::App& app) {
    auto builder = configured_updater(app);
    if (!builder) return std::unexpected(builder.error());
    const auto updater = builder->build();
    if (!updater) return std::unexpected(updater.error());
    const auto release = updater->check();
    if (!release) return std::unexpected(release.error());
    if (!*release) return base::Json(nullptr);
    return release_reply(**release, app.context().package.version);
}

}  // namespace

std::expected<component::UpdaterBuilder, std::string> configured_updater(const shell::App& app) {
    const auto& plugins = app.context().plugins;
    const auto entry = plugins.find("updater");
    if (entry == plugins.end()) return std::unexpected(std::string("the updater has no settings"));
    auto settings = component::read_updater_settings(entry->second);
    if (!settings) return std::unexpected(settings.error());
    return component::UpdaterBuilder(std::move(*settings), app.context().package.version);
}

void plugin_check(shell::App app, shell::Resolver resolver) {
    base::TaskPool::shared().spawn([app = std::move(app), resolver = std::move(resolver)] {
        resolver.reply(check_configured(app));
    });
}

}  // namespace updater
