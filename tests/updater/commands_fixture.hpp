#pragma once
// The interactive update commands end to end: the program's command table on the headless
// shell, a loopback download site serving release manifests and bundles signed by the
// minisign tool, a temporary application folder as the install target, and a sidecar
// whose fake runtime notes each of its starts.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "component/fixtures.hpp"
#include "component/loopback_http.hpp"
#include "lib/commands.hpp"
#include "shell/harness.hpp"
#include "sidecar/environment.hpp"
#include "sidecar/sidecar_fixture.hpp"
#include "sidecar/start.hpp"
#include "sidecar/state.hpp"
#include "support/env.hpp"
#include "support/home.hpp"
#include "support/process_fixtures.hpp"
#include "updater/check.hpp"
#include "updater/state.hpp"
#include "updater_fixture.hpp"
#include "window_state/store.hpp"
#include "workbench/session.hpp"

namespace updater_test {

using base::Json;

// Wall time stands at kStart; each monotonic reading is `step` later than the one
// before, so that a download's chunks are spaced by the clock and not by the network.
class SteppingClock final : public base::Clock {
public:
    explicit SteppingClock(std::chrono::milliseconds step) : m_step(step) {}
    std::chrono::system_clock::time_point now() const override { return kStart; }
    std::chrono::steady_clock::time_point steady_now() const override {
        std::lock_guard lock(m_mutex);
        ++m_readings;
        m_at += m_step;
        return m_at;
    }
    int readings() const {
        std::lock_guard lock(m_mutex);
        return m_readings;
    }

private:
    const std::chrono::milliseconds m_step;
    mutable std::mutex m_mutex;
    mutable std::chrono::steady_clock::time_point m_at;  // guarded by m_mutex
    mutable int m_readings = 0;                          // guarded by m_mutex
};

// A release bundle: an application folder of `version` with a megabyte of incompressible
// bytes, so that it arrives in many chunks.
inline std::vector<std::uint8_t> release_bundle(const std::string& version) {
    auto entries = app_entries(version);
    const auto payload = random_bytes(1'000'000, 11);
    entries.push_back({"Kelowyn.app/resources/payload.bin", EntryKind::File, std::string(payload.begin(), payload.end())});
    return make_bundle(entries);
}

// Creates the tray icon "main" as the set-up does.
inline void create_tray(shell::headless::Harness& harness) {
    ASSERT_TRUE(harness.on_main([&] {
        shell::TrayConfig tray;
        tray.id = "main";
        ASSERT_TRUE(harness.app().create_tray(std::move(tray)).has_value());
    }));
}

// Faults a test plants in the sidecar's control; each strikes once.
struct SidecarFaults {
    std::atomic<bool> next_sleep_throws{false};  // a wait of a stop or of the port's release
    std::atomic<bool> next_start_throws{false};  // making the child's environment
};

// Sleeps for real, unless the next sleep is to throw.
class FaultySleeper final : public base::Sleeper {
public:
    explicit FaultySleeper(std::shared_ptr<SidecarFaults> faults) : m_faults(std::move(faults)) {}
    void sleep_for(std::chrono::nanoseconds duration) override {
        if (m_faults->next_sleep_throws.exchange(false)) throw std::runtime_error("the sidecar's wait broke down");
        m_real.sleep_for(duration);
    }
    void wake_all() override { m_real.wake_all(); }

private:
    const std::shared_ptr<SidecarFaults> m_faults;
    base::RealSleeper m_real;
};

class UpdateCommands : public ::testing::Test {
protected:
    UpdateCommands() {
        test_support::write_script(resources() / "bun", "echo $$ >> '" + (dir / "starts").string() + "'\nexec sleep 30");
        test_support::write_script(resources() / "uv", "exit 0");
        test_support::write_file(resources() / "sidecar" / "dist" / "index.js", "// sidecar\n");
        write_app(apps.path(), app_entries("1.4.0"));
    }

    ~UpdateCommands() override {
        if (m_harness) {
            sidecar().initiate_shutdown();
            EXPECT_TRUE(test_support::eventually([&] { return !sidecar().watchdog_running(); }));
            m_harness.reset();
        }
    }

    // The application with the running version 1.4.0, and its sidecar started.
    void launch() {
        auto context = shell::headless::minimal_context();
        context.package.version = *base::parse_semver("1.4.0");
        context.plugins.emplace("updater", Json{{"dangerousInsecureTransportProtocol", true},
                                                {"endpoints", Json::array({site.url("/unused.json")})},
                                                {"pubkey", signed_bundle().release_key.pubkey}});
        shell::Builder builder;
        builder.invoke_handler(lib::invoke_handler);
        builder.manage(state);
        builder.manage(std::make_shared<sidecar::SidecarState>(
            sidecar_test::test_settings(), base::Clock::shared_system(), std::make_shared<FaultySleeper>(faults)));
        builder.manage(std::make_shared<sidecar::ExtraEnvironment>(std::vector<sidecar::EnvironmentProvider>{
            [faults = faults](const shell::App&) {
                if (faults->next_start_throws.exchange(false)) {
                    throw std::runtime_error("the sidecar's environment cannot be made");
                }
                return sidecar::EnvironmentVariables{};
            }}));
        builder.manage(std::make_shared<workbench::session::WindowSession>(workbench::session::WindowSession::load()));
        builder.manage(window_state::WindowStates::load());
        builder.manage(std::make_shared<updater::Deployment>(updater::Deployment{
            site.url(""), site.url(""), updater::component::InstallTarget{app_folder(), "kelowyn"}}));
        m_harness.emplace(std::move(builder), std::move(context), shell::RunHandler{},
                          [&](shell::headless::HeadlessRuntime& runtime) { runtime.set_resource_dir(dir.path()); });
        auto child = sidecar::start_sidecar(app());
        ASSERT_TRUE(child.has_value()) << child.error().message;
        sidecar().store_child(std::move(*child));
        ASSERT_TRUE(test_support::eventually([&] { return starts() == 1; }));
    }

    // The first start of the fake runtime ignores SIGTERM, so that the stop before an
    // install has to wait for it; later starts stop at once. Before launch().
    void first_sidecar_ignores_sigterm() {
        const std::string starts = (dir / "starts").string();
        test_support::write_script(resources() / "bun", "echo $$ >> '" + starts + "'\nif [ \"$(wc -l < '" + starts +
                                                             "')\" -eq 1 ]; then trap '' TERM; fi\nexec sleep 30");
    }

    // Publishes `version` on the stable channel with `bundle`, signed by the release key
    // unless `signature` is given.
    void publish(const std::string& version, const std::vector<std::uint8_t>& bundle,
                 std::optional<std::string> signature = std::nullopt, const std::string& channel = "stable") {
        if (!signature) signature = sign_bytes(signed_bundle().release_key, dir.path(), bundle);
        site.serve("/downloads/kelowyn/update/" + channel + ".json",
                   HttpResponse::ok(base::to_json_compact(
                       Json{{"version", version}, {"url", site.url("/bundle.tar.gz")}, {"signature", *signature}})));
        site.serve("/bundle.tar.gz", HttpResponse::ok(std::string(bundle.begin(), bundle.end())));
    }

    shell::Reply invoke(const std::string& command, Json arguments = Json::object()) {
        return m_harness->invoke("main", command, std::move(arguments));
    }

    static Json download_args(const std::string& version = "1.5.0", const std::string& channel = "stable") {
        return Json{{"downloadRequestId", "download-1"}, {"channel", channel}, {"expectedVersion", version}};
    }
    static Json install_args(const std::string& version = "1.5.0", const std::string& channel = "stable") {
        return Json{{"installRequestId", "install-1"}, {"channel", channel}, {"expectedVersion", version}};
    }

    shell::App app() const { return m_harness->app(); }
    shell::headless::Harness& harness() { return *m_harness; }
    sidecar::SidecarState& sidecar() const { return *app().state<sidecar::SidecarState>(); }

    // The events sent so far, by name.
    std::vector<std::string> event_names() const {
        std::vector<std::string> names;
        for (const auto& emitted : m_harness->emits()) names.push_back(emitted.event);
        return names;
    }
    std::vector<Json> payloads_of(const std::string& event) const {
        std::vector<Json> payloads;
        for (const auto& emitted : m_harness->emits()) {
            if (emitted.event == event) payloads.push_back(emitted.payload);
        }
        return payloads;
    }

    // How often the fake runtime was started.
    int starts() const {
        if (!std::filesystem::exists(dir / "starts")) return 0;
        const std::string text = test_support::read_file(dir / "starts");
        return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
    }

    // Waits until the fake runtime has noted `n` starts, and no more.
    bool started(int n) const {
        return test_support::eventually([&] { return starts() >= n; }) && starts() == n;
    }

    // After an install that ended in `starts` starts of the sidecar and left the
    // application running: the sidecar is no longer kept out for an install, the tray icon
    // shows, and "restart_sidecar" is taken and brings the sidecar back where the recovery
    // could not.
    void expect_the_sidecar_back(int starts) {
        EXPECT_FALSE(m_harness->restarted());
        EXPECT_FALSE(sidecar().update_install_in_progress());
        EXPECT_TRUE(sidecar().watchdog_running());
        EXPECT_TRUE(m_harness->runtime().tray("main")->visible);
        EXPECT_TRUE(started(starts));
        EXPECT_EQ(sidecar().child_running(), starts == 2);
        const auto restarted = invoke("restart_sidecar");
        EXPECT_TRUE(restarted.has_value()) << restarted.error();
        EXPECT_TRUE(started(2));
        EXPECT_TRUE(sidecar().child_running());
    }

    // The application restarts with version 1.5.0 installed.
    void expect_the_restart_into_1_5_0(bool tray_visible) {
        EXPECT_EQ(m_harness->wait_for_exit(), 0);
        EXPECT_TRUE(m_harness->restarted()) << "the new bundle is on disk: the application restarts";
        EXPECT_EQ(output_of(app_folder() / "kelowyn"), "1.5.0\n");
        EXPECT_EQ(m_harness->runtime().tray("main")->visible, tray_visible);
    }

    bool holds_download() const {
        return state->with_slots([](const updater::UpdateStateInner& slots) { return slots.artifact.has_value(); });
    }

    std::filesystem::path resources() const { return dir / "resources"; }
    std::filesystem::path app_folder() const { return apps / "Kelowyn.app"; }

    test_support::TempDir dir;
    test_support::TempDir apps;
    test_support::ScopedHome home{dir.path()};
    test_support::ScopedEnv data_dir{"KELO_HOME_DIR", (dir / "data").string()};
    LoopbackHttp site;
    SteppingClock clock{std::chrono::milliseconds(60)};
    std::shared_ptr<updater::UpdateState> state = std::make_shared<updater::UpdateState>(clock);
    std::shared_ptr<SidecarFaults> faults = std::make_shared<SidecarFaults>();

private:
    std::optional<shell::headless::Harness> m_harness;
};

}  // namespace updater_test
