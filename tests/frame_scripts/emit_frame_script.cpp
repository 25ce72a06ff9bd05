// Prints the document-start script of the plugin named by the only argument exactly as the
// host registers it, so that the browser tests inject the real assembly rather than one of
// their own. Exits with 2 for an unknown name.

#include <cstdio>
#include <string_view>

#include "preview_escape/preview_escape.hpp"
#include "space_browser/space_browser.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: kelo_emit_frame_script <plugin name>\n", stderr);
        return 2;
    }
    const std::string_view name = argv[1];
    for (const shell::Plugin& plugin : {preview_escape::init(), space_browser::init()}) {
        if (plugin.name != name) continue;
        std::fwrite(plugin.frame_script.data(), 1, plugin.frame_script.size(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    std::fprintf(stderr, "no plugin named %s has a frame script\n", argv[1]);
    return 2;
}
