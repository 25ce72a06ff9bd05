#pragma once
// The TCP port test: can a listener be opened on 0.0.0.0 at a port right now?

#include <cstdint>

#include "base/error.hpp"

namespace process {

// Opens a TCP listener on 0.0.0.0 at `port` the standard way (address reuse set before
// the bind, then bind, then listen with a backlog of 128) and closes it at once. Fails
// with the error of the step that failed.
[[nodiscard]] base::IoResult<void> try_bind_port(std::uint16_t port);

// True when try_bind_port fails, whatever the reason.
bool is_port_in_use(std::uint16_t port);

}  // namespace process
