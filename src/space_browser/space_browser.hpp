#pragma once
// The plugin "space-browser": a script that the shell runs at document start in every
// frame of every web view. Inside a frame that shows an http or https page, it asks the
// parent frame to open links to other origins in the system browser (and file links with
// the system), since the navigation guard keeps the web view itself from following them.
// The script never calls the host; its protocol with the parent is the web user
// interface's to answer.

#include <string>

#include "shell/shell.hpp"

namespace space_browser {

// The plugin: its name and the document-start script for all frames; no commands, state
// or hooks. Cannot fail.
shell::Plugin init();

// The script: the runtime's source as a plain function inside an immediately invoked
// arrow function that installs the runtime on the frame's window.
std::string frame_script();

}  // namespace space_browser
