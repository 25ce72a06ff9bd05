#include "shell/gtk_module.hpp"

#include <dlfcn.h>


#include "base/paths.hpp"

namespace shell::gtk {

std::expected<std::filesystem::path, std::string> module_beside_executable() {
    auto executable = base::current_executable();
    if (!executable) return std::unexpected(executable.error());
    return executable->parent_path() / module_file_name;
}

std::expected<const ModuleEntry*, std::string> load_module(const std::filesystem::path& path) {
    // Every symbol now rather than on first use: a module that does not fit this program
    // is refused here, while the host can still run headless, and not halfway through.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* reason = ::dlerror();
        return std::unexpected("cannot load the GTK module: " + std::string(reason ? reason : base::display(path)));
    }
    const ModuleEntry* entry = nullptr;
    if (void* symbol = ::dlsym(handle, module_entry_point)) {
        entry = reinterpret_cast<ModuleEntryPoint>(symbol)();
    }
    if (!entry) {
        ::dlclose(handle);
        return std::unexpected("the GTK module " + base::display(path) + " has no entry point " +
                               std::string(module_entry_point));
    }
    // Never closed: the toolkit it brought in keeps threads and handlers for the process's life.
    return entry;
}

}  // namespace shell::gtk
