#pragma once
// The plugin "preview-escape": a script that the shell runs at document start in every
// frame of every web view. Inside a frame that shows an http or https page, it matches
// key presses against bindings that the parent frame supplies and reports them up the
// chain of frames, each frame relaying what its direct children report, because a page
// cannot listen to the keys of a frame of another origin. The script never calls the
// host; its protocol with the parent is the web user interface's to answer.

#include <string>

#include "shell/shell.hpp"

namespace preview_escape {

// The plugin: its name and the document-start script for all frames; no commands, state
// or hooks. Cannot fail.
shell::Plugin init();

// The script: the frame shortcut runtime's source as a plain function, followed by the
// relay, both inside one immediately invoked arrow function.
std::string frame_script();

}  // namespace preview_escape
