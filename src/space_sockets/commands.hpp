#pragma once
// The five commands of the gateways. The calling window's label owns what it starts and is
// the only label that reaches it.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "command_table/command_table.hpp"
#include "shell/shell.hpp"

namespace space_sockets {

// Starts a gateway for the calling window; its connections are announced to that window
// with "kelo:space-socket". Replies {"serverId", "port"}. Main thread.
[[nodiscard]] std::expected<base::Json, std::string> space_socket_start(shell::App app, shell::Window window);

// One read: a JSON array of 1 to 32768 byte values, or null at end of stream. The lookup
// runs on the task pool; a receive that must wait waits in the socket's reader lane, on
// the gateways' own pool. When the lane is idle and bytes (or the end) are already there,
// the receive is made at once on the task pool without waiting, and the lane is skipped.
command_table::Later space_socket_read(shell::Window window, std::string id);

// Sends the whole chunk, then replies null. A chunk of more than 32768 bytes is refused
// before the id is looked up. The send runs in the socket's writer lane, except that when
// the lane is idle it is first tried at once, without waiting; what would have to wait
// for room goes on in the lane.
command_table::Later space_socket_write(shell::Window window, std::string id, std::vector<std::uint8_t> bytes);

// Stop a gateway, close a connection; unknown ids and other windows' ids are ignored.
void space_socket_stop(shell::Window window, std::string id);
void space_socket_close(shell::Window window, std::string id);

}  // namespace space_sockets
