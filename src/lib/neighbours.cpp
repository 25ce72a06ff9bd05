#include "lib/neighbours.hpp"

#include "escape_priority/escape_priority.hpp"
#include "updater/state.hpp"

namespace neighbours {

void register_states_before_sidecar(shell::Builder& builder) {
    builder.manage(std::make_shared<escape_priority::EscapePriority>());
    // NativeVoiceState comes with the voice input, between the two.
    builder.manage(std::make_shared<updater::UpdateState>());
}

}  // namespace neighbours
