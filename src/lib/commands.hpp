#pragma once
// The program's command table: every command a page may call.

#include "command_table/command_table.hpp"

namespace lib {

// The table with every command whose handler is built.
const command_table::CommandTable& commands();

// The shell's invoke handler: dispatches to commands().
bool invoke_handler(shell::App app, shell::InvokeRequest& request);

// Gives `builder` invoke_handler and names to it the byte arguments of commands(), which
// the bridge then reads straight into bytes.
void use_commands(shell::Builder& builder);

}  // namespace lib
