#pragma once
// The shell's built-in plugins that pages call under the access rules. Start-up
// registers each with shell::Builder::plugin.
//
// The file-system plugin works on real files behind the path check. The opener and the
// shell plugin check their scopes and then hand the target to the desktop (App's
// open_with_desktop and reveal_with_desktop); the dialog plugin shows the desktop's file
// chooser. On a backend without a desktop (headless) they record what they would have
// handed over, and open and save take queued answers instead. The others answer with
// what this machine reports or record the call.

#include <functional>

#include "shell/shell.hpp"

namespace shell_plugins {

// "fs": read_file, read_text_file, read_text_file_lines, read_text_file_lines_next,
// read_dir, exists, write_file, write_text_file, create, write, ftruncate, copy_file,
// rename, remove, truncate, mkdir. Paths pass the path check (forbidden path: ...).
shell::Plugin fs_plugin();

// The built-in module "resources": close releases a handle that "create" or
// "read_text_file_lines" returned.
shell::Plugin resources_plugin();

// "opener": open_url and open_path under their scopes, reveal_item_in_dir.
shell::Plugin opener_plugin();

// "shell": open, for the targets its settings allow.
shell::Plugin shell_plugin();

// "dialog": message, open, save. A choice widens the file scopes; a cancelled dialog
// answers null.
shell::Plugin dialog_plugin();

// "os": arch, exe_extension, family, hostname, locale, os_type, platform, version.
shell::Plugin os_plugin();

// "deep-link": get_current. Registers shell::DeepLinks, which emits to every window.
shell::Plugin deep_link_plugin();

// How the updater plugin's check finds a release: it replies once through the resolver,
// from any thread. The application installs the updater component's check at start-up.
using UpdateCheck = std::function<void(shell::App, shell::Resolver)>;

// "updater": check, download, install, download_and_install. Check runs `check`, or finds
// no update without one; the others fail, since the application updates through its own
// commands.
shell::Plugin updater_plugin(UpdateCheck check = {});

}  // namespace shell_plugins
