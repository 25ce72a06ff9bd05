#include "sidecar/start.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>

#include "base/log.hpp"
#include "base/paths.hpp"
#include "i18n/i18n.hpp"
#include "sidecar/environment.hpp"
#include "sidecar/state.hpp"
#include "sidecar/watchdog.hpp"
#include "process/port.hpp"

namespace sidecar {

namespace fs = std::filesystem;

namespace {

bool entry_exists(const fs::path& path) {
    std::error_code ignored;
    return fs::exists(path, ignored);
}

// The tool shipped in the resources, else its bare name for a lookup in PATH.
std::string bundled_or_bare(const std::expected<fs::path, std::string>& resources, const char* name) {
    if (resources) {
        const fs::path bundled = *resources / "resources" / name;
        if (entry_exists(bundled)) return bundled.string();
    }
    return name;
}

}  // namespace

std::expected<process::Child, StartFailure> try_start_sidecar(const shell::App& app) {
    const auto state = app.state<SidecarState>();
    const SidecarSettings& settings = state->settings();
    if (process::is_port_in_use(settings.port)) return std::unexpected(StartFailure{StartFailure::Reason::PortTaken, {}});

    const auto resources = app.resource_dir();
    const std::string program = bundled_or_bare(resources, "bun");
    const fs::path resource_dir = resources ? *resources : fs::path(".");
    const fs::path script = resource_dir / "resources" / "sidecar" / "dist" / "index.js";
    base::log("Starting Bun sidecar: " + program + " run " + base::display(script) +
              " (exists: " + (entry_exists(script) ? "true" : "false") + ")");
    base::log("resource_dir: " + base::display(resource_dir));

    process::SpawnOptions options;
    options.program = program;
    options.args = {"run", script.string()};
    options.env = {
        {"KELO_WS_PORT", std::to_string(settings.port)},
        {"KELO_UV_PATH", bundled_or_bare(resources, "uv")},
        {"KELO_RESOURCE_DIR", (resource_dir / "resources").string()},
    };
    if (const auto extra = app.try_state<ExtraEnvironment>()) {
        for (auto& variable : extra->collect(app)) options.env.push_back(std::move(variable));
    }
    options.clock = state->shared_clock();
    // The extra environment may carry secrets (the update-control token): it is never
    // written to the log.
    auto child = process::Child::spawn(options);
    if (!child) return std::unexpected(StartFailure{StartFailure::Reason::SpawnFailed, child.error()});
    base::log("Bun sidecar started with PID: " + std::to_string(child->pid()));
    return std::move(*child);
}

base::IoResult<process::Child> start_sidecar(const shell::App& app) {
    auto child = try_start_sidecar(app);
    if (child) return std::move(*child);
    if (child.error().reason == StartFailure::Reason::PortTaken) show_kelo_conflict_dialog_and_exit(app);
    return std::unexpected(child.error().error);
}

void start_sidecar_and_watchdog(const shell::App& app) {
    auto child = start_sidecar(app);
    if (child) {
        app.state<SidecarState>()->store_child(std::move(*child));
    } else {
        base::log("Failed to start sidecar: " + child.error().message);
        emit_sidecar_error(app, SidecarError{"spawn_failed", true, std::nullopt});
    }
    start_watchdog(app);
}

void show_kelo_conflict_dialog_and_exit(const shell::App& app) {
    const std::string text = i18n::s(i18n::conflict_zh, i18n::conflict_en);
    auto dismissed = std::make_shared<std::promise<void>>();
    auto future = dismissed->get_future();
    const auto posted = app.run_on_main_thread([app, text, dismissed] {
        app.message_dialog("Kelowyn", text, shell::DialogKind::Error);
        dismissed->set_value();
    });
    if (posted) future.wait();
    // Other threads (the watchdog among them) may still run.
    base::exit_process(1);
}

}  // namespace sidecar
