#pragma once
// The secondary windows the web user interface opens: a workbench (space) window, the
// window of a paired remote sidecar, the reopening of the local and remote windows that
// were open at the last quit, and the main window brought forward as the local window.
//
// The four window-opening commands run as tasks of the task runtime and are serialised
// by WINDOW_CREATION, taken after each command's first check and before the window
// session's mutex, never after it. Under it a command checks for shutdown, looks for an
// existing window, builds the window (waiting for the main thread), records it in the
// window session and posts the task that restores and shows it; showing happens later on
// the main thread, outside the lock. No code on the main thread takes the lock.

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "base/async_mutex.hpp"
#include "command_table/command_table.hpp"
#include "paired_sidecars/records.hpp"
#include "shell/shell.hpp"
#include "workbench/geometry.hpp"
#include "window_targets/target.hpp"

namespace workbench {

// Serialises the window-opening commands. Guards no data.
extern base::AsyncMutex WINDOW_CREATION;

// Whether a window created by a user's request takes the focus; restored ones do not.
enum class Focus { No, Yes };

// Commands; each replies null or rejects with its error text.
command_table::Later open_workbench_window(shell::App app, shell::Window caller, std::string workbench_id,
                                           std::optional<Geometry> geometry);
command_table::Later open_remote_window(shell::App app, std::string sidecar_id);
command_table::Later restore_workbench_windows(shell::App app, shell::Window caller,
                                               std::vector<std::string> available_workbench_ids);
command_table::Later restore_remote_windows(shell::App app, shell::Window caller);
// Shows, unminimizes and focuses "main"; "Local window unavailable" without it. Main thread.
[[nodiscard]] std::expected<void, std::string> open_local_window(shell::App app);

// The paired remote sidecar `sidecar_id`: "Invalid remote sidecar ID", the read error of
// the paired-sidecars file, or "Remote sidecar not found".
[[nodiscard]] std::expected<paired_sidecars::PairedSidecar, std::string> paired_host(const std::string& sidecar_id);

// Builds the window of `target` hidden, records it in the window session and posts the
// task that restores its placement and shows it. A given geometry sets the content size
// (clamped to 600..3840 x 400..2160) and, when its top-left point lies on a monitor, the
// position. Called with WINDOW_CREATION held, off the main thread.
[[nodiscard]] std::expected<void, std::string> create_window(const shell::App& app, const target::Target& target,
                                                             std::optional<Geometry> geometry, Focus focus);

// Before the updater restarts the application: begins the window session's shutdown,
// captures every window placement a final time and snapshots the secondary windows'
// geometry. The core does the same at quit. Any thread.
void prepare_shutdown(const shell::App& app);

}  // namespace workbench
