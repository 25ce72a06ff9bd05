#pragma once
// Where the core meets the desktop windows, the voice input and the updater. Each
// function is the one place the core calls a neighbour; the ones whose subsystem is not
// built yet do nothing here and say so, and are wired when that subsystem lands.

#include <expected>
#include <string>

#include "shell/shell.hpp"

namespace neighbours {

// Managed states of the updater and the window subsystem, registered before the
// application is built.
void register_states_before_sidecar(shell::Builder& builder);  // UpdateState
void register_window_states(shell::Builder& builder);          // WindowStates (loaded from its file)

// The window placements: tracked and saved; restoring them is not built yet.
[[nodiscard]] std::expected<void, std::string> restore_main_window_placement(const shell::Window& main);
void window_state_on_event(const shell::App& app, const shell::Window& window, const shell::WindowEvent& event);
// A final save also marks the placement tracker as closing, so that later window events
// no longer save.
enum class PlacementSave { Regular, Final };
void save_all_window_placements(const shell::App& app, PlacementSave mode);

// Before every restart of the updater: the window session stops following windows and
// the placements and workbench geometry are saved for good. Not built yet: does nothing.
void prepare_workbench_shutdown(const shell::App& app);

// A voice payload for the notch overlay. Until the overlay panel numbers its
// presentations, the payload goes to the window "notch" as "notch:update" unchanged.
void update_notch(const shell::App& app, base::Json payload);

// Plugins of the neighbours, in start order; each has its name and no behaviour until its
// subsystem lands.
shell::Plugin preview_escape_plugin();
shell::Plugin space_browser_plugin();

}  // namespace neighbours
