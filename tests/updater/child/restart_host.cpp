// The host as the program wires it, with its download sites on a loopback server, driven
// from inside: it downloads the release of the stable channel and then installs it and
// restarts, as a page would ask. The restart test runs it from a temporary application
// folder and watches what the restart starts.
//
// Environment: KELO_TEST_SITE (the download site), KELO_TEST_PUBKEY (the release key),
// KELO_TEST_SIDECAR_PORT (a free port for the sidecar) and KELO_TEST_SIDECAR_READY (a file
// the sidecar writes once it runs: the download waits for it, so that the install stops a
// sidecar that has come up however slowly the machine starts it).

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <iostream>
#include <string>
#include <thread>

#include "base/json.hpp"
#include "base/thread.hpp"
#include "lib/events.hpp"
#include "lib/run.hpp"
#include "shell/event_loop.hpp"
#include "shell/headless.hpp"
#include "shell/harness.hpp"
#include "shell/runtime.hpp"
#include "updater/check.hpp"

namespace {

using base::Json;

std::string required(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) {
        std::cerr << name << " is not set\n";
        std::exit(2);
    }
    return value;
}

// Sends `command` as the page of the main window; waits for the reply when asked to.
std::future<shell::Reply> invoke(const shell::App& app, const std::string& command, Json arguments) {
    auto promise = std::make_shared<std::promise<shell::Reply>>();
    auto reply = promise->get_future();
    const auto runtime = app.runtime();
    shell::Resolver resolver([promise](shell::Reply value) { promise->set_value(std::move(value)); });
    shell::InvokeRequest request{command, std::move(arguments), shell::Window("main", runtime),
                                 runtime->context().local_origin, resolver};
    auto posted = runtime->post([runtime, request = std::move(request)]() mutable {
        runtime->deliver_invoke(std::move(request));
    });
    if (!posted) resolver.reject(posted.error());
    return reply;
}

void drive(const shell::App& app) {
    const std::filesystem::path ready = required("KELO_TEST_SIDECAR_READY");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!std::filesystem::exists(ready)) {
        if (std::chrono::steady_clock::now() > deadline) {
            std::cerr << "the sidecar did not write " << ready << " within two minutes\n";
            std::exit(5);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const Json version{{"channel", "stable"}, {"expectedVersion", "1.5.0"}};
    Json download = version;
    download["downloadRequestId"] = "download-1";
    const auto downloaded = invoke(app, "download_update", download).get();
    if (!downloaded) {
        std::cerr << "download_update failed: " << downloaded.error() << "\n";
        std::exit(3);
    }
    std::cerr << "download_update: " << base::to_json_compact(*downloaded) << "\n";
    // On success the request is dropped without a reply, and the restart replaces the program.
    auto restarted = invoke(app, "install_and_restart", version);
    try {
        const auto failed = restarted.get();
        std::cerr << "install_and_restart replied: " << (failed ? base::to_json_compact(*failed) : failed.error())
                  << "\n";
        std::exit(4);
    } catch (const std::future_error&) {
    }
}

}  // namespace

int main() {
    const std::string site = required("KELO_TEST_SITE");
    sidecar::SidecarSettings sidecar_settings;
    sidecar_settings.port = static_cast<std::uint16_t>(std::stoi(required("KELO_TEST_SIDECAR_PORT")));

    shell::Builder builder;
    lib::wire(builder, lib::Reporting::Off, sidecar_settings);
    builder.manage(std::make_shared<updater::Deployment>(updater::Deployment{site, site, std::nullopt}));
    builder.setup([](shell::App app) -> std::expected<void, std::string> {
        if (auto done = lib::run_setup(app); !done) return done;
        base::start_detached("driver", [app] { drive(app); });
        return {};
    });

    auto context = shell::headless::minimal_context();
    context.package.version = *base::parse_semver("1.4.0");
    context.plugins.emplace("updater", Json{{"dangerousInsecureTransportProtocol", true},
                                            {"endpoints", Json::array({site + "/unused.json"})},
                                            {"pubkey", required("KELO_TEST_PUBKEY")}});
    auto runtime = builder.build(std::move(context), shell::headless::backend());
    if (!runtime) {
        std::cerr << "cannot build the application: " << runtime.error() << "\n";
        return 2;
    }
    shell::run_event_loop(std::move(*runtime), lib::on_run_event);
}
