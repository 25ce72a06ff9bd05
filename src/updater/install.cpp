#include "updater/install.hpp"

#include "sidecar/state.hpp"
#include "updater/check.hpp"
#include "updater/component/install.hpp"
#include "updater/events.hpp"
#include "updater/progress.hpp"
#include "updater/state.hpp"
#include "window_state/tracking.hpp"
#include "workbench/workbench.hpp"

namespace updater {

std::expected<void, std::string> prepare_sidecar_for_update(const shell::App& app) {
    window_state::save_all(app, window_state::SaveMode::Regular);
    workbench::save_legacy_geometry(app);
    const auto sidecar = app.state<sidecar::SidecarState>();
    auto stopped = sidecar->stop_for_update_install();
    if (stopped) return {};
    std::string message = "update stopped before installation: " + stopped.error();
    if (auto recovered = sidecar->recover_after_update_install_failure(app); !recovered) {
        message += "; recovery failed: " + recovered.error();
    }
    return std::unexpected(std::move(message));
}

std::expected<void, std::string> install_release(const shell::App& app, const component::Release& release,
                                                 std::span<const std::uint8_t> bundle) {
    std::expected<void, std::string> installed;
    // Whatever goes wrong inside the installation, the caller's failure handling runs:
    // the sidecar is recovered and the request or job learns why.
    const auto failure = shell::contain_exceptions([&] {
        const Deployment deployment = deployment_of(app);
        installed = deployment.install_target ? component::install(release, bundle, *deployment.install_target)
                                              : component::install(release, bundle);
    });
    if (failure) return std::unexpected(*failure);
    return installed;
}

std::string recover_after_failed_install(const shell::App& app, const std::string& install_error) {
    std::string message = "install failed: " + install_error;
    if (auto recovered = app.state<sidecar::SidecarState>()->recover_after_update_install_failure(app); !recovered) {
        message += "; recovery failed: " + recovered.error();
    }
    return message;
}

void hide_tray_icon(const shell::App& app) {
    if (auto tray = app.tray_by_id("main")) (void)tray->set_visible(false);
}

std::expected<void, std::string> restart_after(const shell::App& app, std::initializer_list<RestartStep> steps) {
    for (const auto& step : steps) (void)shell::contain_exceptions(step);
    std::expected<void, std::string> restarted;
    if (auto failure = shell::contain_exceptions([&] { restarted = app.restart(); })) {
        restarted = std::unexpected(std::move(*failure));
    }
    if (restarted) return {};
    (void)shell::contain_exceptions([&] {
        if (auto tray = app.tray_by_id("main")) (void)tray->set_visible(true);
    });
    return std::unexpected("the application cannot restart: " + restarted.error());
}

namespace {

std::expected<InstallUpdateResult, std::string> run_install(const shell::App& app, InstallIdentity identity) {
    const auto state = app.state<UpdateState>();
    if (auto claimed = state->begin_install(identity); !claimed) return std::unexpected(std::move(claimed.error()));
    const CheckIdentity check = fresh_check(identity.channel, state->clock());

    // Every failure from here on is this request's to report, while it still owns the install.
    const auto fail = [&](std::string message) -> std::expected<InstallUpdateResult, std::string> {
        emit_install_error(app, identity, message);
        return std::unexpected(std::move(message));
    };

    auto found = fetch_update(app, identity.channel);
    if (!found) return fail(std::move(found.error()));
    if (!*found) {
        state->replace_display_candidate_from_install_fresh(identity, std::nullopt);
        return InstallUpdateResult::not_available(identity);
    }
    const component::Release& release = **found;
    UpdateAvailable candidate = candidate_from_update(release, check);
    if (candidate.version != identity.version) {
        state->replace_display_candidate_from_install_fresh(identity, candidate);
        return InstallUpdateResult::version_changed(identity, std::move(candidate));
    }

    auto bytes = download_with_progress(release, state->clock(), [&](const ProgressReport& at) {
        emit_progress(app, identity, at.received, at.total);
    });
    if (!bytes) return fail("download failed: " + bytes.error());

    if (auto prepared = prepare_sidecar_for_update(app); !prepared) return fail(std::move(prepared.error()));
    // The sidecar is stopped: whatever fails from here, an exception included, is followed
    // by its recovery.
    std::expected<void, std::string> installed;
    if (auto failure = shell::contain_exceptions([&] { emit_installing(app, identity); })) {
        installed = std::unexpected(std::move(*failure));
    } else {
        installed = install_release(app, release, *bytes);
    }
    if (!installed) return fail(recover_after_failed_install(app, installed.error()));
    if (auto ready = state->mark_ready(identity)) send(app, *ready);
    return InstallUpdateResult::ready(identity);
}

}  // namespace

std::expected<base::Json, std::string> install_update(shell::App app, std::string install_request_id,
                                                      std::string channel, std::string expected_version,
                                                      std::optional<std::string> candidate_request_id,
                                                      std::optional<std::string> candidate_checked_at) {
    auto identity = parse_install_identity(install_request_id, channel, expected_version,
                                           std::move(candidate_request_id), std::move(candidate_checked_at));
    if (!identity) return std::unexpected(std::move(identity.error()));
    std::expected<InstallUpdateResult, std::string> result;
    // An exception fails the request like any other failure, so that its install slot is
    // freed and the pages hear of it.
    if (auto failure = shell::contain_exceptions([&] { result = run_install(app, *identity); })) {
        emit_install_error(app, *identity, *failure);
        result = std::unexpected(std::move(*failure));
    }
    if (!result) return std::unexpected(std::move(result.error()));
    return to_json(*result);
}

}  // namespace updater
