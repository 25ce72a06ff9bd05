#pragma once
// Finding and opening the GTK module (shell/gtk/module.hpp) at run time. Nothing here
// uses GTK: the program decides with it whether to load the toolkit at all.

#include <expected>
#include <filesystem>
#include <string>

#include "shell/gtk/module.hpp"

namespace shell::gtk {

// Where the program keeps the module: beside its executable (in the build folder and in
// the installed application folder alike). Fails when the system cannot tell the
// executable's path.
[[nodiscard]] std::expected<std::filesystem::path, std::string> module_beside_executable();

// Opens the module at `path`, resolving every symbol at once, and returns what its entry
// point hands over. The module stays loaded for the rest of the process. Fails with
// "cannot load the GTK module: " and the loader's reason when the file is missing, is no
// module for this system or needs a symbol that neither the program nor the toolkit
// defines, and with "the GTK module <path> has no entry point kelo_gtk_backend_v1" when it
// lacks the entry point (or the entry point hands over nothing). Not thread-safe against
// other loads.
[[nodiscard]] std::expected<const ModuleEntry*, std::string> load_module(const std::filesystem::path& path);

}  // namespace shell::gtk
