#pragma once
// Where the core meets the desktop windows, the voice input and the updater. Each
// function is the one place the core calls a neighbour; the ones whose subsystem is not
// built yet do nothing here and say so, and are wired when that subsystem lands.

#include <expected>
#include <string>

#include "shell/shell.hpp"

namespace neighbours {

// Managed states of the voice input and the updater, registered before the application
// is built. EscapePriority and UpdateState exist so far.
void register_states_before_sidecar(shell::Builder& builder);  // EscapePriority, NativeVoiceState, UpdateState
void register_states_after_sidecar(shell::Builder& builder);   // VoiceHotkeyState (then keep-alive, by the core)

// Plugins of the neighbours, in start order; each has its name and no behaviour until its
// subsystem lands.
shell::Plugin preview_escape_plugin();
shell::Plugin space_browser_plugin();
// The global-shortcut plugin with the voice input's handler and no shortcut registered.
shell::Plugin global_shortcut_plugin();

}  // namespace neighbours
