/*
 * Maps the command names a page may call to the C++ functions that carry them out. The table is
 * built on the first call of commands() and then shared by dispatch and by the setup of the shell.
 * A row holds the name, a Runs value, the handler and one source per handler parameter: the app,
 * the calling window, a shared state object or a named member of the request. use_commands
 * connects the table to the shell builder, after which requests arrive through invoke_handler and
 * are dispatched by name.
 */
#include "lib/commands.hpp"

#include "frame_voice/verifier.hpp"
#include "i18n/i18n.hpp"
#include "lib/clipboard_commands.hpp"
#include "lib/global_shortcut.hpp"
#include "lib/native_voice.hpp"
#include "lib/desktop_config/desktop_config.hpp"
#include "lib/desktop_master_secret/desktop_master_secret.hpp"
#include "lib/system_commands.hpp"
#include "notch/notch.hpp"
#include "paired_sidecars/paired_sidecars.hpp"
#include "sidecar/commands.hpp"
#include "space_sockets/commands.hpp"
#include "updater/download.hpp"
#include "updater/install.hpp"
#include "updater/jobs.hpp"
#include "updater/restart.hpp"
#include "workbench/windows.hpp"

namespace lib {

using command_table::app;
using command_table::key;
using command_table::Runs;
using command_table::state;
using command_table::window;

namespace {

// The sources after a handler fill its parameters from left to right, so they must follow the
// order of its signature. The strings given to key<T>() are the argument names the page uses;
// changing one here without changing the page breaks that command, and the compiler cannot notice.
command_table::CommandTable build_table() {
    command_table::CommandTable table;
    table.add("restart_sidecar", Runs::Within, sidecar::restart_sidecar, app());
    table.add("get_sidecar_status", Runs::Within, sidecar::get_sidecar_status, state<sidecar::SidecarState>());
    // A row without sources belongs to a handler that takes no parameters.
    table.add("cpu_supports_avx2", Runs::Within, cpu_supports_avx2);
    table.add("check_accessibility_permission", Runs::Within, check_accessibility_permission);
    table.add("request_accessibility_permission", Runs::Within, request_accessibility_permission);
    table.add("set_native_language", Runs::Within, i18n::set_native_language, app(), key<std::string>("language"));

    // Saving takes a "config" argument although DesktopConfig has no fields: the value is decoded
    // and checked for its shape, but none of its members reach the file.
    table.add("get_desktop_config", Runs::Within, desktop_config::get_desktop_config);
    table.add("save_desktop_config", Runs::Within, desktop_config::save_desktop_config,
              key<desktop_config::DesktopConfig>("config"));
    table.add("check_legacy_remote_sidecar", Runs::Within, desktop_config::check_legacy_remote_sidecar);
    table.add("clear_legacy_remote_sidecar", Runs::Within, desktop_config::clear_legacy_remote_sidecar);
    // The reply keeps two cases apart: no secret stored yet gives an empty value, while an
    // unreadable or malformed one gives an error.
    table.add("read_desktop_master_secret", Runs::Within, desktop_master_secret::read_desktop_master_secret);
    table.add("write_desktop_master_secret", Runs::Within, desktop_master_secret::write_desktop_master_secret,
              key<std::string>("hex"));
    table.add("read_paired_sidecars", Runs::Within, paired_sidecars::read_paired_sidecars);
    table.add("write_paired_sidecars", Runs::Within, paired_sidecars::write_paired_sidecars,
              key<paired_sidecars::PairedSidecarsFile>("data"));
    table.add("change_paired_sidecar", Runs::Within, paired_sidecars::change_paired_sidecar, app(),
              key<paired_sidecars::PairedSidecarChange>("change"));

    table.add("get_notch_geometry", Runs::Within, notch::get_notch_geometry, app());
    table.add("hide_notch_window", Runs::Within, notch::hide_notch_window, app(), window(),
              key<std::uint64_t>("presentationId"));

    // The socket rows take window() from the call itself, beside the page's id. Sockets go with
    // their window: on_window_event closes them by window label once the window is destroyed.
    table.add("space_socket_start", Runs::Within, space_sockets::space_socket_start, app(), window());
    table.add("space_socket_read", Runs::Task, space_sockets::space_socket_read, window(), key<std::string>("id"));
    // "bytes" is the table's only argument of type std::vector<std::uint8_t>, the kind that
    // use_commands announces to the builder.
    table.add("space_socket_write", Runs::Task, space_sockets::space_socket_write, window(), key<std::string>("id"),
              key<std::vector<std::uint8_t>>("bytes"));
    table.add("space_socket_stop", Runs::Within, space_sockets::space_socket_stop, window(), key<std::string>("id"));
    table.add("space_socket_close", Runs::Within, space_sockets::space_socket_close, window(), key<std::string>("id"));
    // The last three sources are all strings, so swapping two of them would still compile and hand
    // the verifier the wrong values. Keep payload, signature, challenge in this order.
    table.add("verify_frame_voice_key", Runs::Within, frame_voice::verify_frame_voice_key,
              state<frame_voice::FrameVoiceVerifier>(), key<std::string>("payload"), key<std::string>("signature"),
              key<std::string>("challenge"));
    // This row and download_update differ only in handler and in the name of the first key,
    // "installRequestId" against "downloadRequestId". The two candidate values are optional, so a
    // handler has to cope with receiving neither.
    table.add("install_update", Runs::Task, updater::install_update, app(), key<std::string>("installRequestId"),
              key<std::string>("channel"), key<std::string>("expectedVersion"),
              key<std::optional<std::string>>("candidateRequestId"),
              key<std::optional<std::string>>("candidateCheckedAt"));
    table.add("download_update", Runs::Task, updater::download_update, app(), key<std::string>("downloadRequestId"),
              key<std::string>("channel"), key<std::string>("expectedVersion"),
              key<std::optional<std::string>>("candidateRequestId"),
              key<std::optional<std::string>>("candidateCheckedAt"));
    // The lambda exists because the updater function needs a fourth argument that must not come
    // from the page: workbench::prepare_shutdown, the same step that on_run_event and the tray's
    // "quit" take before the program ends. The parameters arrive by value and are moved on.
    table.add("install_and_restart", Runs::Task,
              [](shell::App app, std::string channel, std::string expected_version) {
                  return updater::install_and_restart(std::move(app), std::move(channel), std::move(expected_version),
                                                      workbench::prepare_shutdown);
              },
              app(), key<std::string>("channel"), key<std::string>("expectedVersion"));
    // Wrapped for the same reason as install_and_restart: the shutdown step is supplied here and
    // the page sends nothing.
    table.add("restart_app", Runs::Within,
              [](shell::App app) { return updater::restart_app(std::move(app), workbench::prepare_shutdown); },
              app());
    table.add("clear_downloaded", Runs::Within, updater::clear_downloaded, app());
    table.add("get_update_job_status", Runs::Within, updater::jobs::get_update_job_status, app());

    table.add("init_native_voice", Runs::Within, init_native_voice, app(), state<NativeVoiceState>(),
              key<std::string>("shortcut"), key<std::string>("mode"));
    table.add("shutdown_native_voice", Runs::Within, shutdown_native_voice, state<NativeVoiceState>());
    table.add("update_voice_mode", Runs::Within, update_voice_mode, state<NativeVoiceState>(), key<std::string>("mode"));
    table.add("update_voice_hotkey", Runs::Within, update_voice_hotkey, state<NativeVoiceState>(),
              key<std::string>("shortcut"));
    // This row and the global hotkey rows work on VoiceHotkeyState, whereas the rows above it use
    // NativeVoiceState. They are separate objects, so a change through one set of commands does
    // not show in the other by itself.
    table.add("sync_voice_state", Runs::Within, sync_voice_state, state<VoiceHotkeyState>(), key<bool>("recording"),
              key<bool>("processing"));
    // The calling window is passed so that the handler can ignore requests from windows other than
    // "main".
    table.add("set_escape_priority", Runs::Within, set_escape_priority, window(),
              state<escape_priority::EscapePriority>(), key<bool>("blocked"));
    table.add("set_global_voice_recording", Runs::Within, set_global_voice_recording, app(), key<bool>("recording"));
    table.add("register_global_voice_hotkey", Runs::Within, register_global_voice_hotkey, app(),
              state<VoiceHotkeyState>(), key<std::string>("shortcut"));
    table.add("unregister_global_voice_hotkey", Runs::Within, unregister_global_voice_hotkey, app(),
              state<VoiceHotkeyState>());
    // No shortcut argument here: the cancel key is a constant beside the handler.
    table.add("register_voice_cancel_hotkey", Runs::Within, register_voice_cancel_hotkey, app());
    table.add("unregister_voice_cancel_hotkey", Runs::Within, unregister_voice_cancel_hotkey, app());
    table.add("inject_text_via_clipboard", Runs::Within, inject_text_via_clipboard, key<std::string>("text"));
    table.add("read_clipboard_file_paths", Runs::Within, read_clipboard_file_paths);
    table.add("open_workbench_window", Runs::Task, workbench::open_workbench_window, app(), window(),
              key<std::string>("workbenchId"), key<std::optional<workbench::Geometry>>("geometry"));
    table.add("open_remote_window", Runs::Task, workbench::open_remote_window, app(), key<std::string>("sidecarId"));
    table.add("restore_workbench_windows", Runs::Task, workbench::restore_workbench_windows, app(), window(),
              key<std::vector<std::string>>("availableWorkbenchIds"));
    table.add("restore_remote_windows", Runs::Task, workbench::restore_remote_windows, app(), window());
    table.add("open_local_window", Runs::Within, workbench::open_local_window, app());
    return table;
}

}  // namespace

// The function-local static is initialized once, even if several threads make the first call
// together, and the returned reference stays valid until the program's static objects are
// destroyed.
const command_table::CommandTable& commands() {
    static const command_table::CommandTable table = build_table();
    return table;
}

bool invoke_handler(shell::App app, shell::InvokeRequest& request) { return commands().dispatch(app, request); }

// Registers the handler, then passes on each command and argument name pair that the table reports
// as bytes, for instance "space_socket_write" with "bytes". A new byte argument needs only its row
// in build_table, not a change here.
void use_commands(shell::Builder& builder) {
    builder.invoke_handler(invoke_handler);
    for (const auto& [command, key] : commands().byte_array_arguments()) builder.byte_array_argument(command, key);
}

}  // namespace lib
