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
// runs on the task pool; the receive waits in the socket's reader lane, on the gateways'
// own pool.
command_table::Later space_socket_read(shell::Window window, std::string id);

// Sends the whole chunk, then replies null. A chunk of more than 32768 bytes is refused
// before the id is looked up. The send runs in the socket's writer lane.
command_table::Later space_socket_write(shell::Window window, std::string id, std::vector<std::uint8_t> bytes);

// Stop a gateway, close a connection; unknown ids and other windows' ids are ignored.
void space_socket_stop(shell::Window window, std::string id);
void space_socket_close(shell::Window window, std::string id);

}  // namespace space_sockets
