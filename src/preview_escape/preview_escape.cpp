#include "preview_escape/preview_escape.hpp"

#include <string_view>

#include "base/text.hpp"

namespace preview_escape {

namespace embedded {
// The texts of frame_shortcut_runtime.js and preview_escape_relay.js, compiled in by the
// build.
extern const std::string_view runtime_source;
extern const std::string_view relay_source;
}  // namespace embedded

std::string frame_script() {
    // The runtime is written as a module for the web user interface; a document-start
    // script is no module, so its one exported function becomes a plain one, which the
    // relay after it calls.
    return "(() => {\n" + base::replace_all(embedded::runtime_source, "export function", "function") + "\n" +
           std::string(embedded::relay_source) + "\n})();";
}

shell::Plugin init() {
    shell::Plugin plugin = shell::plugin_named("preview-escape");
    plugin.frame_script = frame_script();
    return plugin;
}

}  // namespace preview_escape
