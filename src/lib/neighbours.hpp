#pragma once
// Where the core meets the voice input and the updater while a part of them is not built
// yet: the one place the core calls them, wired further as they land.

#include "shell/shell.hpp"

namespace neighbours {

// Managed states of the voice input and the updater, registered before the application
// is built. EscapePriority and UpdateState exist so far.
void register_states_before_sidecar(shell::Builder& builder);  // EscapePriority, NativeVoiceState, UpdateState

}  // namespace neighbours
