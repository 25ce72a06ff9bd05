#include "updater/restart.hpp"

#include "updater/install.hpp"
#include "updater/state.hpp"

namespace updater {

namespace {

inline constexpr std::string_view no_held_download = "no downloaded update to install";

bool held_by_job(UpdateState& state) {
    return state.with_slots([](const UpdateStateInner& slots) { return slots.auto_job_id.has_value(); });
}

void empty_install_slot(UpdateState& state) {
    state.with_slots([](UpdateStateInner& slots) { slots.install.reset(); });
}

// The restart: the windows' last saves, the tray icon out of sight, then the shell's
// restart, which only fails when it cannot happen at all.
std::expected<void, std::string> restart_now(const shell::App& app, const PrepareShutdown& prepare_shutdown) {
    return restart_after(app, {[&] { prepare_shutdown(app); }, [&] { hide_tray_icon(app); }});
}

// The steps after the hand-out: the sidecar's preparation, then the installation and the
// restart, with the sidecar's recovery when either fails.
std::expected<void, std::string> install_held(const shell::App& app, const HeldArtifact& held,
                                              const PrepareShutdown& prepare_shutdown) {
    if (auto prepared = prepare_sidecar_for_update(app); !prepared) return prepared;
    auto installed = install_release(app, held.release, held.bytes);
    if (installed) installed = restart_now(app, prepare_shutdown);
    if (!installed) return std::unexpected(recover_after_failed_install(app, installed.error()));
    return {};
}

command_table::Later reply_only_on_error(std::expected<void, std::string> outcome) {
    if (outcome) return {[](shell::Resolver) {}};
    return {[error = std::move(outcome.error())](shell::Resolver resolver) { resolver.reject(error); }};
}

}  // namespace

std::expected<void, std::string> install_held_and_restart(const shell::App& app, const std::string& channel,
                                                          const std::string& expected_version,
                                                          const PrepareShutdown& prepare_shutdown) {
    const auto state = app.state<UpdateState>();
    if (held_by_job(*state)) return std::unexpected(std::string(refused_automatic_update));
    auto normalized = normalize_channel(channel);
    if (!normalized) return std::unexpected(std::move(normalized.error()));
    auto version = require_non_empty("expectedVersion", expected_version);
    if (!version) return std::unexpected(std::move(version.error()));

    // From here the held download belongs to this call: whatever happens, it is not held again.
    auto held = state->take_downloaded_owned(*normalized, *version, std::nullopt);
    if (!held) return std::unexpected(std::string(no_held_download));
    std::expected<void, std::string> outcome;
    // An exception ends the call like any other failure: the install slot is freed.
    if (auto failure = shell::contain_exceptions([&] { outcome = install_held(app, *held, prepare_shutdown); })) {
        outcome = std::unexpected(std::move(*failure));
    }
    if (!outcome) empty_install_slot(*state);
    return outcome;
}

std::expected<void, std::string> restart_application(const shell::App& app, const PrepareShutdown& prepare_shutdown) {
    if (held_by_job(*app.state<UpdateState>())) return std::unexpected(std::string(refused_automatic_update));
    return restart_now(app, prepare_shutdown);
}

command_table::Later install_and_restart(shell::App app, std::string channel, std::string expected_version,
                                         const PrepareShutdown& prepare_shutdown) {
    return reply_only_on_error(install_held_and_restart(app, channel, expected_version, prepare_shutdown));
}

command_table::Later restart_app(shell::App app, const PrepareShutdown& prepare_shutdown) {
    return reply_only_on_error(restart_application(app, prepare_shutdown));
}

std::expected<void, std::string> clear_downloaded(shell::App app) {
    return app.state<UpdateState>()->with_slots([](UpdateStateInner& slots) -> std::expected<void, std::string> {
        if (slots.auto_job_id) return std::unexpected(std::string(refused_automatic_update));
        slots.download.reset();
        slots.downloaded.reset();
        slots.artifact.reset();
        return {};
    });
}

}  // namespace updater
