#pragma once
// What the application core asks of the window session on window events, at quit and
// before an update install. Each takes the application handle; the WindowSession must
// be a managed state by then (its absence is an internal error).

#include <optional>

#include "shell/shell.hpp"
#include "workbench/geometry.hpp"

namespace workbench {

// The event a destroyed remote window sends to "main", with its label as payload.
inline constexpr const char* remote_window_closed_event = "kelo:remote-window-closed";

// For a window that names a secondary window: forgets it in the session (unless
// shutdown has begun) and, when it shows a remote sidecar, tells "main" with
// "kelo:remote-window-closed". Other windows change nothing. Called for every
// destroyed window.
void window_destroyed(const shell::App& app, const shell::Window& window);

// Whether any open window names a secondary window.
bool has_workbench_windows(const shell::App& app);

// The window's normal geometry in logical units (outer position, inner size), or none
// while it is minimized, maximized or full screen, or when a query fails.
std::optional<Geometry> window_geometry(const shell::Window& window);

// Writes the normal geometry of every open secondary window into the session (see
// WindowSession::save_geometry_snapshot). The windows are asked before the session's
// lock is taken.
void save_legacy_geometry(const shell::App& app);

}  // namespace workbench
