// Prints the document-start script of the plugin named by the first argument exactly as
// the host registers it, so that the browser and node tests run the real assembly rather
// than one of their own. The frame-voice script carries a key, given as 64 hexadecimal
// digits in the second argument, so that a test can check its proofs. Exits with 2 for
// unknown or malformed arguments.

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "frame_voice/frame_voice.hpp"
#include "preview_escape/preview_escape.hpp"
#include "space_browser/space_browser.hpp"

namespace {

std::optional<std::string> script_of(std::string_view name, int argc, char** argv) {
    if (name == frame_voice::plugin_name) {
        const auto key = argc == 3 ? frame_voice::bytes_from_hex(argv[2]) : std::nullopt;
        if (!key) return std::nullopt;
        return frame_voice::frame_voice_script(*key);
    }
    if (argc != 2) return std::nullopt;
    for (const shell::Plugin& plugin : {preview_escape::init(), space_browser::init()}) {
        if (plugin.name == name) return plugin.frame_script;
    }
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    const auto script = argc >= 2 ? script_of(argv[1], argc, argv) : std::nullopt;
    if (!script) {
        std::fputs("usage: kelo_emit_frame_script preview-escape | space-browser | frame-voice <key as 64 hex digits>\n",
                    stderr);
        return 2;
    }
    std::fwrite(script->data(), 1, script->size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}
