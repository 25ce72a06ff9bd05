#include "lib/run.hpp"

#include <pthread.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>

#include "app_config/app_context.hpp"
#include "clear_fullscreen_escape/clear_fullscreen_escape.hpp"
#include "navigation_guard/navigation_guard.hpp"
#include "preview_escape/preview_escape.hpp"
#include "space_browser/space_browser.hpp"
#include "shell_plugins/plugins.hpp"
#include "base/log.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "base/thread.hpp"
#include "file_mode/file_mode.hpp"
#include "frame_voice/frame_voice.hpp"
#include "keepalive/keepalive.hpp"
#include "lib/commands.hpp"
#include "lib/events.hpp"
#include "lib/global_shortcut.hpp"
#include "lib/native_voice.hpp"
#include "lib/second_launch.hpp"
#include "i18n/i18n.hpp"
#include "sidecar/environment.hpp"
#include "sidecar/start.hpp"
#include "sidecar/state.hpp"
#include "process/port.hpp"
#include "notch/macos/macos.hpp"
#include "notch/notch.hpp"
#include "platform/dialog.hpp"
#include "shell/event_loop.hpp"
#include "shell/headless.hpp"
#include "shell/headless_panel.hpp"
#include "telemetry/relay_plugin.hpp"
#include "telemetry/telemetry.hpp"
#include "updater/jobs/service.hpp"
#include "updater/plugin_check.hpp"
#include "updater/state.hpp"
#include "escape_priority/escape_priority.hpp"
#include "window_state/restore.hpp"
#include "window_state/store.hpp"
#include "workbench/session.hpp"
#include "workbench/windows.hpp"

namespace lib {

namespace {

// A 32 x 32 template image: black pixels whose alpha draws a ring.
shell::Bytes tray_icon_image() {
    shell::Bytes rgba(32 * 32 * 4, 0);
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            const int dx = 2 * x - 31, dy = 2 * y - 31;
            const int d2 = dx * dx + dy * dy;
            if (d2 <= 28 * 28 && d2 >= 16 * 16) rgba[static_cast<std::size_t>((y * 32 + x) * 4 + 3)] = 255;
        }
    }
    return rgba;
}

struct ContextBuild {
    shell::EmbeddedAssetTable assets;
    std::expected<shell::AppContext, std::string> result = std::unexpected(std::string("not built"));
};

// Starts building the application context on a thread with an 8 MiB stack; the error
// number when the thread cannot be started. `build` must outlive the thread.
std::expected<pthread_t, int> start_context_build(ContextBuild& build) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
    pthread_t thread;
    const int error = pthread_create(
        &thread, &attr,
        [](void* raw) -> void* {
            auto* b = static_cast<ContextBuild*>(raw);
            b->result = app_config::generate_context(b->assets);
            return nullptr;
        },
        &build);
    pthread_attr_destroy(&attr);
    if (error != 0) return std::unexpected(error);
    return thread;
}

// The set-up handler the shell calls: a set-up that fails is a broken invariant of the
// host, not one of the start-up refusals that end with code 1.
std::expected<void, std::string> set_up_or_fail(shell::App app) {
    if (auto done = run_setup(std::move(app)); !done) {
        base::internal_error("error while running the set-up: " + done.error());
    }
    return {};
}

std::optional<telemetry::ClientGuard>& reporting_client() {
    // Kept until the process ends.
    static std::optional<telemetry::ClientGuard> client;
    return client;
}

}  // namespace

bool is_disk_image_path(const std::string& path) { return path.starts_with("/Volumes/"); }

void show_kelo_conflict_dialog_and_exit() {
    platform::show_message_dialog("Kelowyn",
                                  i18n::s(i18n::conflict_zh, i18n::conflict_en),
                                  platform::DialogStyle::Critical);
    base::exit_process(1);
}

void show_dmg_install_dialog_and_exit() {
    platform::show_message_dialog(
        "Kelowyn",
        i18n::s("请将 Kelowyn 拖到「应用程序」文件夹后再启动。从镜像中直接运行会导致配置错乱。",
                "Please drag Kelowyn to your Applications folder before launching. Running directly from the disk "
                "image can corrupt your configuration."),
        platform::DialogStyle::Warning);
    base::exit_process(1);
}

void import_login_shell_path(std::chrono::nanoseconds limit, const process::Pacing& pacing) {
    const char* shell_path = std::getenv("SHELL");
    if (shell_path == nullptr || *shell_path == '\0') return;
    static constexpr std::string_view marker = "__KELO_PATH__";
    // The markers set the PATH apart from whatever the shell's start-up files print.
    process::SpawnOptions options;
    options.program = shell_path;
    options.args = {"-l", "-c", "printf '" + std::string(marker) + "%s" + std::string(marker) + "' \"$PATH\""};
    options.stdin_from = process::Input::Null;
    options.stderr_to = process::Output::Null;
    const auto finished = process::run_to_end(std::move(options), limit, pacing);
    if (!finished || !*finished) return;
    const int status = (*finished)->status;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return;
    const std::string& output = (*finished)->output;
    const auto begin = output.find(marker);
    if (begin == std::string::npos) return;
    const auto start = begin + marker.size();
    const auto end = output.find(marker, start);
    if (end == std::string::npos) return;
    const std::string path = output.substr(start, end - start);
    if (!path.empty()) ::setenv("PATH", path.c_str(), 1);
}

Backend headless_backend() { return Backend{shell::headless::backend(), shell::headless::floating_panel_plugin()}; }

void wire(shell::Builder& builder, Reporting reporting, sidecar::SidecarSettings sidecar_settings,
          std::optional<shell::Plugin> floating_panels) {
    auto single_instance = shell::plugin_named("single-instance");
    single_instance.on_second_instance = on_second_instance;
    builder.plugin(std::move(single_instance));
    builder.plugin(shell_plugins::deep_link_plugin());
    builder.plugin(shell_plugins::updater_plugin(updater::plugin_check));
    if (auto client = telemetry::current_client(); reporting == Reporting::On && client) {
        builder.plugin(telemetry::relay_plugin(client));
    }
    builder.plugin(floating_panels ? std::move(*floating_panels) : shell::headless::floating_panel_plugin());
    builder.plugin(navigation_guard::init());
    builder.plugin(preview_escape::init());
    builder.plugin(frame_voice::init());
    builder.plugin(space_browser::init());
    builder.plugin(shell_plugins::opener_plugin());
    builder.plugin(shell_plugins::shell_plugin());
    builder.plugin(shell_plugins::dialog_plugin());
    builder.plugin(shell_plugins::fs_plugin());
    builder.plugin(shell_plugins::os_plugin());
    builder.plugin(global_shortcut_plugin());
    // The shell's resource module, with which pages release the file system's handles.
    builder.plugin(shell_plugins::resources_plugin());

    builder.manage(std::make_shared<escape_priority::EscapePriority>());
    builder.manage(std::make_shared<NativeVoiceState>());
    builder.manage(std::make_shared<updater::UpdateState>());
    builder.manage(std::make_shared<sidecar::SidecarState>(sidecar_settings));
    builder.manage(std::make_shared<sidecar::ExtraEnvironment>(
        std::vector<sidecar::EnvironmentProvider>{updater::jobs::update_control_environment}));
    builder.manage(std::make_shared<VoiceHotkeyState>());
    builder.manage(std::make_shared<keepalive::KeepAliveState>());
    builder.manage(std::make_shared<workbench::session::WindowSession>(workbench::session::WindowSession::load()));
    builder.manage(window_state::WindowStates::load());

    builder.setup(set_up_or_fail);
    use_commands(builder);
    builder.on_window_event(on_window_event);
}

std::expected<void, std::string> run_setup(shell::App app) {
    if (auto main = app.get_window("main")) {
        if (auto restored = window_state::restore(app, *main); !restored) {
            base::log("[window-state] could not restore main window: " + restored.error());
        }
        app.state<escape_priority::EscapePriority>()->main_focused.exchange(main->is_focused().value_or(false));
    }

    auto quit = app.create_menu_item("quit", i18n::s(i18n::quit_zh, i18n::quit_en));
    if (!quit) return std::unexpected(quit.error());
    auto show = app.create_menu_item("show", i18n::s(i18n::show_zh, i18n::show_en));
    if (!show) return std::unexpected(show.error());
    if (!app.try_state<i18n::TrayLabels>()) app.manage(std::make_shared<i18n::TrayLabels>(i18n::TrayLabels{*show, *quit}));
    shell::TrayConfig tray;
    tray.id = "main";
    tray.icon_rgba = tray_icon_image();
    tray.icon_size = 32;
    tray.icon_as_template = true;
    tray.menu = {*show, *quit};
    tray.tooltip = "Kelowyn";
    tray.on_menu_event = on_tray_menu_event;
    if (auto created = app.create_tray(std::move(tray)); !created) return std::unexpected(created.error());

    keepalive::begin(*app.state<keepalive::KeepAliveState>());

    auto sidecar_state = app.state<sidecar::SidecarState>();
    if (process::is_port_in_use(sidecar_state->settings().port)) sidecar::show_kelo_conflict_dialog_and_exit(app);

    updater::jobs::ServiceOptions update_control;
    update_control.prepare_shutdown = workbench::prepare_shutdown;
    if (auto started = updater::jobs::init_update_control(app, update_control); !started) {
        base::log("Automatic updates unavailable: " + started.error());
    }

    sidecar::start_sidecar_and_watchdog(app);

    const notch::NotchGeometry geometry = notch::macos::detect_geometry(app).value_or(notch::fallback_geometry());
    base::log("Detected notch geometry: " + notch::debug_string(geometry));
    if (!app.try_state<notch::NotchState>()) {
        auto state = std::make_shared<notch::NotchState>();
        state->runtime.geometry = geometry;
        app.manage(state);
    }
    if (auto created = notch::create_notch_window(app, geometry); !created) {
        base::log("Failed to create notch window: " + created.error());
    }

    base::start_detached("", [app] {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        (void)app.run_on_main_thread([app] { clear_fullscreen_escape::clear_fullscreen_escape(app); });
    });
    return {};
}

void run(Backend backend) {
    import_login_shell_path();
    reporting_client() = telemetry::init();
    // A host of this user that runs but would not take this launch is the running instance
    // the dialog asks to quit, whether or not its sidecar holds the port yet.
    if (another_host_runs() || process::is_port_in_use(kSidecarPort)) show_kelo_conflict_dialog_and_exit();
    if (const auto exe = base::current_executable();
        exe && base::is_valid_utf8(exe->native()) && is_disk_image_path(exe->native())) {
        show_dmg_install_dialog_and_exit();
    }
    // Writes cut short by a crash or a kill leave their temporary files behind; they may
    // hold pieces of the paired sidecars or of the master secret.
    if (const auto data = base::data_dir()) file_mode::remove_abandoned_temp_files(*data);

    // The context needs nothing of the builder, so it is built while the builder is wired;
    // what either step reports still comes in their order: the wiring's failures first.
    ContextBuild build{app_config::web_ui_assets()};
    const auto context_thread = start_context_build(build);

    shell::Builder builder;
    wire(builder, reporting_client() ? Reporting::On : Reporting::Off, {}, std::move(backend.floating_panels));

    if (!context_thread) {
        base::internal_error(std::string("unable to create thread with 8MiB stack: ") +
                             std::strerror(context_thread.error()));
    }
    pthread_join(*context_thread, nullptr);
    if (!build.result) {
        base::log("failed to create the generated application context: " + build.result.error());
        base::exit_process(101);
    }

    auto runtime = builder.build(std::move(*build.result), backend.factory);
    if (!runtime) base::internal_error("error while building the application: " + runtime.error());
    take_deep_links((*runtime)->app());
    shell::run_event_loop(std::move(*runtime), on_run_event);
}

}  // namespace lib
