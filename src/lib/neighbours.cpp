#include "lib/neighbours.hpp"

#include "updater/state.hpp"
#include "escape_priority/escape_priority.hpp"

namespace neighbours {

void register_states_before_sidecar(shell::Builder& builder) {
    builder.manage(std::make_shared<escape_priority::EscapePriority>());
    // NativeVoiceState comes with the voice input, between the two.
    builder.manage(std::make_shared<updater::UpdateState>());
}

void register_states_after_sidecar(shell::Builder&) {
    // VoiceHotkeyState comes with the voice input.
}

shell::Plugin preview_escape_plugin() { return shell::plugin_named("preview-escape"); }
shell::Plugin space_browser_plugin() { return shell::plugin_named("space-browser"); }
shell::Plugin global_shortcut_plugin() { return shell::plugin_named("global-shortcut"); }

}  // namespace neighbours
