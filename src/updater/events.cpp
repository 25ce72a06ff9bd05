#include "updater/events.hpp"

#include "updater/state.hpp"

namespace updater {

namespace {

UpdateError error_of(const IdentityFields& identity, std::string message) {
    UpdateError error;
    error.message = std::move(message);
    error.channel = identity.channel;
    error.install_request_id = identity.request_id;
    error.version = identity.version;
    return error;
}

}  // namespace

void emit_installing(const shell::App& app, const InstallIdentity& identity) {
    if (!app.state<UpdateState>()->should_emit_install_event(identity)) return;
    send(app, UpdateInstalling{identity.request_id, identity.channel, identity.version});
}

void emit_progress(const shell::App& app, const InstallIdentity& identity, std::uint64_t received,
                   std::optional<std::uint64_t> total) {
    if (!app.state<UpdateState>()->should_emit_install_event(identity)) return;
    send(app, UpdateProgress{identity.request_id, identity.channel, identity.version, received, total});
}

void emit_install_error(const shell::App& app, const InstallIdentity& identity, std::string message) {
    if (!app.state<UpdateState>()->release_install_for_error(identity)) return;
    send(app, error_of(identity, std::move(message)));
}

void emit_download_progress(const shell::App& app, const DownloadIdentity& identity, std::uint64_t received,
                            std::optional<std::uint64_t> total, const JobProgress& job_progress) {
    if (job_progress) job_progress(app, identity.request_id, received, total);
    if (!app.state<UpdateState>()->should_emit_download_progress(identity)) return;
    send(app, DownloadProgress{identity.request_id, identity.channel, identity.version, received, total});
}

void emit_download_error(const shell::App& app, const DownloadIdentity& identity, std::string message) {
    if (!app.state<UpdateState>()->release_download_for_error(identity)) return;
    send(app, error_of(identity, std::move(message)));
}

}  // namespace updater
