#include "space_browser/space_browser.hpp"

#include <string_view>

#include "base/text.hpp"

namespace space_browser {

namespace embedded {
// The text of space_browser_runtime.js, compiled in by the build.
extern const std::string_view runtime_source;
}  // namespace embedded

std::string frame_script() {
    // The source is written as a module for the web user interface; a document-start
    // script is no module, so its one exported function becomes a plain one.
    return "(() => {\n" + base::replace_all(embedded::runtime_source, "export function", "function") +
           "\ncreateSpaceBrowserRuntime().install(window);\n})();";
}

shell::Plugin init() {
    shell::Plugin plugin = shell::plugin_named("space-browser");
    plugin.frame_script = frame_script();
    return plugin;
}

}  // namespace space_browser
