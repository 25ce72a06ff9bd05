#include "lib/neighbours.hpp"

#include "updater/state.hpp"
#include "window_state/store.hpp"
#include "window_state/tracking.hpp"

namespace neighbours {

void register_states_before_sidecar(shell::Builder& builder) { builder.manage(std::make_shared<updater::UpdateState>()); }

void register_window_states(shell::Builder& builder) { builder.manage(window_state::WindowStates::load()); }

std::expected<void, std::string> restore_main_window_placement(const shell::Window&) { return {}; }

void window_state_on_event(const shell::App& app, const shell::Window& window, const shell::WindowEvent& event) {
    window_state::on_event(app, window, event);
}

void save_all_window_placements(const shell::App& app, PlacementSave mode) {
    window_state::save_all(app, mode == PlacementSave::Final ? window_state::SaveMode::Final
                                                             : window_state::SaveMode::Regular);
}

void prepare_workbench_shutdown(const shell::App&) {
    // The workbench's shutdown preparation comes with the workbench windows.
}

void update_notch(const shell::App& app, base::Json payload) { app.emit_to("notch", "notch:update", payload); }

shell::Plugin preview_escape_plugin() { return shell::plugin_named("preview-escape"); }
shell::Plugin space_browser_plugin() { return shell::plugin_named("space-browser"); }

}  // namespace neighbours
