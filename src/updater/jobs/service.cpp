#include "updater/jobs/service.hpp"

#include <array>
#include <memory>

#include "base/thread.hpp"
#include "updater/jobs/control.hpp"
#include "updater/jobs/job.hpp"
#include "updater/jobs/serve.hpp"
#include "updater/random_token.hpp"

namespace updater::jobs {

namespace {

constexpr std::size_t token_bytes = 32;

std::expected<std::string, std::string> make_token() {
    auto token = random_hex_token(token_bytes);
    if (!token) return std::unexpected("update_control_random: " + token.error());
    return token;
}

}  // namespace

std::expected<void, std::string> init_update_control(const shell::App& app, const ServiceOptions& options) {
    auto data_dir = updater_data_dir();
    if (!data_dir) return std::unexpected(std::move(data_dir.error()));
    const std::filesystem::path job_path = job_file_path(*data_dir);
    auto job = load_job(job_path, running_version(app), *options.clock);
    if (!job) return std::unexpected(std::move(job.error()));
    auto token = make_token();
    if (!token) return std::unexpected(std::move(token.error()));
    auto listener = LoopbackListener::open();
    if (!listener) return std::unexpected(std::move(listener.error()));

    app.manage(std::make_shared<UpdateControl>(listener->port(), std::move(*token), job_path, std::move(*job),
                                               *options.clock, options.prepare_shutdown));
    auto shared_listener = std::make_shared<LoopbackListener>(std::move(*listener));
    base::start_detached("", [app, shared_listener, limits = options.limits] {
        update_control_accept_loop(app, *shared_listener, limits);
    });
    base::start_detached("", [app, sleep = options.sleep] { health_timeout_watch(app, sleep); });
    return {};
}

void update_control_accept_loop(const shell::App& app, const LoopbackListener& listener,
                                const ConnectionLimits& limits) {
    while (true) {
        if (auto connection = listener.accept()) serve(app, std::move(*connection), limits);
    }
}

sidecar::EnvironmentVariables update_control_environment(const shell::App& app) {
    const auto control = app.try_state<UpdateControl>();
    if (!control) return {};
    return {{"KELO_UPDATE_CONTROL_PORT", std::to_string(control->port)}, {"KELO_UPDATE_CONTROL_TOKEN", control->token}};
}

void health_timeout_watch(const shell::App& app, const Sleep& sleep) {
    sleep(health_timeout);
    const auto control = app.try_state<UpdateControl>();
    if (!control) return;  // the event loop has ended
    const auto job = control->job();
    if (!job || job->phase != Phase::Verifying) return;
    (void)control->change(app, job->id, Persist::Yes, [](UpdateJob& settled) {
        if (settled.phase != Phase::Verifying) return;
        settled.phase = Phase::Failed;
        settled.error = "update_sidecar_health_timeout";
    });
}

}  // namespace updater::jobs
