#pragma once
// The access rules compiled into the program: which shell commands each of its windows
// may call, and the scopes of the file-system plugin and the opener.

#include "shell/access_rules.hpp"

namespace app_config {

// 134 allowed keys for the windows "main", "notch", "remote-*" and "workbench-*", local
// pages only; nothing denied; command scope 1 ({"path": "**"} for the opener's
// open_path) and the global scopes "fs" and "opener".
shell::AccessRules access_rules();

}  // namespace app_config
