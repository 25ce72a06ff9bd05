/*
 * Opens, focuses and restores secondary windows on request. An opening command makes its first
 * check at once, then queues its body behind WINDOW_CREATION, so that finding no window and
 * creating one cannot interleave with another command. create_window is where the opening and
 * restoring paths meet: it builds the window hidden, records it in the session and posts the
 * showing to the main thread. Shutdown can begin while a command waits or a posted task is
 * pending, so it is checked again at those points.
 */
#include "workbench/windows.hpp"

#include <algorithm>

#include "base/log.hpp"
#include "paired_sidecars/paired_sidecars.hpp"
#include "window_state/restore.hpp"
#include "window_state/tracking.hpp"
#include "workbench/session.hpp"
#include "workbench/workbench.hpp"

namespace workbench {

base::AsyncMutex WINDOW_CREATION;

namespace {

using target::Target;
using Outcome = std::expected<void, std::string>;

constexpr const char* separator = " \u2014 ";
constexpr const char* shutting_down = "Application shutdown is in progress";

shell::Reply to_reply(const Outcome& outcome) {
    if (!outcome) return std::unexpected(outcome.error());
    return shell::Json(nullptr);
}

// Lets a check that fails before the lock answer in the same deferred form as the other outcomes,
// without waiting for a running command.
command_table::Later reply_now(Outcome outcome) {
    return {[outcome = std::move(outcome)](shell::Resolver resolver) { resolver.reply(to_reply(outcome)); }};
}

// Runs `body` under WINDOW_CREATION and replies with its outcome once the lock is released.
command_table::Later with_creation_lock(std::function<Outcome()> body) {
    return {[body = std::move(body)](shell::Resolver resolver) {
        WINDOW_CREATION.lock([body, resolver](base::AsyncMutex::Guard guard) {
            Outcome outcome;
            // A waiter resumes on a pool worker, where nothing else would catch.
            if (auto failure = shell::contain_exceptions([&] { outcome = body(); })) {
                outcome = std::unexpected(std::move(*failure));
            }
            // Without the explicit release the guard would live to the end of the callback, and
            // the reply would go out with the lock still held.
            guard.release();
            resolver.reply(to_reply(outcome));
        });
    }};
}

std::shared_ptr<session::WindowSession> session_of(const shell::App& app) {
    return app.state<session::WindowSession>();
}

// An existing window is brought forward as it is: neither moved nor resized.
Outcome focus_existing(const shell::Window& window) {
    // Each step runs only when the one before succeeded, and the first error becomes the command's
    // reply.
    if (auto shown = window.show(); !shown) return shown;
    if (auto unminimized = window.unminimize(); !unminimized) return unminimized;
    return window.set_focus();
}

Outcome open_or_focus(const shell::App& app, const Target& target, std::optional<Geometry> geometry) {
    // A target has one label, so this lookup keeps it to one window. It needs WINDOW_CREATION
    // held: otherwise two commands could both find nothing and both create.
    if (auto existing = app.get_window(target.label())) return focus_existing(*existing);
    return create_window(app, target, geometry, Focus::Yes);
}

// A local workbench "demo" gives "demo", a dash and the application name; on a sidecar named "Box"
// the title starts with "Box", then "demo". The sidecar's name is looked up in the paired list, so
// a window for an unpaired sidecar fails here, before anything is built.
std::expected<std::string, std::string> title_of(const Target& target) {
    if (!target.sidecar()) return *target.workbench() + separator + "Kelowyn";
    auto host = paired_host(*target.sidecar());
    if (!host) return std::unexpected(host.error());
    std::string title = host->name;
    if (target.workbench()) title += separator + *target.workbench();
    return title + separator + "Kelowyn";
}

// The given position, when its point lies on a monitor (left and top edges included).
bool lies_on_a_monitor(const shell::App& app, std::int32_t x, std::int32_t y) {
    auto monitors = app.available_monitors();
    if (!monitors) return false;
    // Monitor bounds are divided by the scale factor to compare them with the logical point. A
    // monitor at physical x 2560, 3840 wide with scale 2, covers logical x from 1280 up to but not
    // including 3200.
    return std::ranges::any_of(*monitors, [&](const shell::Monitor& monitor) {
        const double s = monitor.scale_factor;
        const double left = monitor.position.x / s;
        const double top = monitor.position.y / s;
        return left <= x && x < left + monitor.size.width / s && top <= y && y < top + monitor.size.height / s;
    });
}

// On the main thread, after the lock is released.
void restore_and_show_window(const shell::App& app, const shell::Window& window, Focus focus) {
    // Shutdown may have begun after this task was posted; the window then stays hidden.
    if (session_of(app)->is_exiting()) return;
    // Placement is restored while the window is still hidden, so it does not visibly jump. A
    // failure is only logged, and the window is shown where it is.
    if (auto restored = window_state::restore(app, window); !restored) {
        base::log("[window-state] could not restore space window: " + restored.error());
    }
    (void)window.show();
    if (focus == Focus::Yes) (void)window.set_focus();
}

std::string joined(const std::vector<std::string>& failures) {
    std::string text;
    for (const auto& failure : failures) text += (text.empty() ? "" : "; ") + failure;
    return text;
}

// Creates the window of each candidate that is still to be restored and not open yet.
Outcome reopen(const shell::App& app, const session::Windows& candidates) {
    // Failures are collected so that one window that cannot be built does not stop the rest. A
    // single failure still makes the reply an error, although other windows may have opened.
    std::vector<std::string> failures;
    for (const auto& [key, geometry] : candidates) {
        // Asked again for each candidate, because a window may have been closed, or shutdown
        // begun, since the list was taken.
        if (!session_of(app)->should_restore(key)) continue;
        const auto target = Target::from_key(key);
        if (!target || app.get_window(target->label())) continue;
        if (auto created = create_window(app, *target, geometry, Focus::No); !created) {
            failures.push_back(key + ": " + created.error());
        }
    }
    if (failures.empty()) return {};
    return std::unexpected(joined(failures));
}

// Each restore list is handed out once per run, so a call from another window would use it up.
Outcome only_from_main(const shell::Window& caller) {
    if (caller.label() == "main") return {};
    return std::unexpected(std::string("Only the main window can restore windows"));
}

}  // namespace

std::expected<paired_sidecars::PairedSidecar, std::string> paired_host(const std::string& sidecar_id) {
    // Checked before the file is read, so a malformed id gets its own message. The file is read on
    // each call, so a changed pairing counts from the next request on.
    if (!target::is_valid_sidecar_id(sidecar_id)) return std::unexpected(std::string("Invalid remote sidecar ID"));
    auto file = paired_sidecars::read_paired_sidecars();
    if (!file) return std::unexpected(file.error());
    auto found = std::ranges::find(file->sidecars, sidecar_id, &paired_sidecars::PairedSidecar::id);
    if (found == file->sidecars.end()) return std::unexpected(std::string("Remote sidecar not found"));
    return *found;
}

std::expected<void, std::string> create_window(const shell::App& app, const Target& target,
                                               std::optional<Geometry> geometry, Focus focus) {
    auto title = title_of(target);
    if (!title) return std::unexpected(title.error());
    shell::WindowConfig config;
    config.label = target.label();
    config.url = target.url();
    config.title = *title;
    // Stays hidden until restore_and_show_window has placed it.
    config.visible = false;
    config.focus = focus == Focus::Yes;
    config.width = 1180;
    config.height = 780;
    config.min_width = 600;
    config.min_height = 400;
    if (geometry) {
        // A width of 500 becomes 600 and one of 5000 becomes 3840. Without a geometry the 1180 by
        // 780 set above stands.
        config.width = std::clamp<std::uint32_t>(geometry->width, 600, 3840);
        config.height = std::clamp<std::uint32_t>(geometry->height, 400, 2160);
        // When the point lies on no monitor, for instance after a display was unplugged, the size
        // is still used but the position is left unset.
        if (lies_on_a_monitor(app, geometry->x, geometry->y)) {
            config.x = geometry->x;
            config.y = geometry->y;
        }
    }
    auto window = app.create_window(config);
    if (!window) return std::unexpected(window.error());
    const std::optional<Geometry> measured = window_geometry(*window);
    // The measurement is empty when the window is minimized, maximized or fullscreen or a query
    // fails; the requested geometry is recorded then, which may itself be none.
    session_of(app)->opened(target.key(), measured ? measured : geometry);
    // The task may run after this function has returned, so it holds its own copies of app and
    // window.
    return app.run_on_main_thread([app, window = *window, focus] { restore_and_show_window(app, window, focus); });
}

command_table::Later open_workbench_window(shell::App app, shell::Window caller, std::string workbench_id,
                                           std::optional<Geometry> geometry) {
    if (!target::is_valid_workbench_id(workbench_id)) return reply_now(std::unexpected(std::string("Invalid space ID")));
    return with_creation_lock([app, caller, workbench_id, geometry]() -> Outcome {
        // Checked inside the lock, since shutdown may have begun while the command waited for its
        // turn.
        if (session_of(app)->is_exiting()) return std::unexpected(std::string(shutting_down));
        // A window of a remote sidecar opens the workbench on that sidecar, which must
        // still be paired; every other caller opens a local one.
        std::optional<Target> target = Target::local_workbench(workbench_id);
        // The label of a remote workbench window carries a sidecar too, so a workbench opened from
        // there lands on the same sidecar.
        if (auto from = Target::from_label(caller.label()); from && from->sidecar()) {
            if (auto host = paired_host(*from->sidecar()); !host) return std::unexpected(host.error());
            target = Target::remote_workbench(*from->sidecar(), workbench_id);
        }
        return open_or_focus(app, *target, geometry);
    });
}

command_table::Later open_remote_window(shell::App app, std::string sidecar_id) {
    // Gives an early error without the lock. It also proves the id valid, which the dereference of
    // remote_sidecar below depends on.
    if (auto host = paired_host(sidecar_id); !host) return reply_now(std::unexpected(host.error()));
    return with_creation_lock([app, sidecar_id]() -> Outcome {
        if (session_of(app)->is_exiting()) return std::unexpected(std::string(shutting_down));
        return open_or_focus(app, *Target::remote_sidecar(sidecar_id), std::nullopt);
    });
}

command_table::Later restore_workbench_windows(shell::App app, shell::Window caller,
                                               std::vector<std::string> available_workbench_ids) {
    if (auto allowed = only_from_main(caller); !allowed) return reply_now(allowed);
    return with_creation_lock([app, available_workbench_ids]() -> Outcome {
        // Needs no shutdown check of its own: once exiting, the list comes back empty and the
        // command replies null.
        return reopen(app, session_of(app)->take_restore_candidates(available_workbench_ids));
    });
}

command_table::Later restore_remote_windows(shell::App app, shell::Window caller) {
    if (auto allowed = only_from_main(caller); !allowed) return reply_now(allowed);
    return with_creation_lock([app]() -> Outcome {
        // A file that cannot be read leaves the candidates for a later call.
        auto paired = paired_sidecars::read_paired_sidecars();
        if (!paired) return std::unexpected(paired.error());
        std::vector<std::string> ids;
        for (const auto& sidecar : paired->sidecars) ids.push_back(sidecar.id);
        return reopen(app, session_of(app)->take_remote_restore_candidates(ids));
    });
}

// Takes no creation lock, because it only brings an existing window forward.
std::expected<void, std::string> open_local_window(shell::App app) {
    auto main = app.get_window("main");
    if (!main) return std::unexpected(std::string("Local window unavailable"));
    return focus_existing(*main);
}

void prepare_shutdown(const shell::App& app) {
    // Must come first: from here on, windows that are destroyed stay recorded and so reopen at the
    // next start. The geometry snapshot at the end still reaches the file, as it ignores the
    // exiting flag.
    session_of(app)->begin_shutdown();
    window_state::save_all(app, window_state::SaveMode::Final);
    save_legacy_geometry(app);
}

}  // namespace workbench
