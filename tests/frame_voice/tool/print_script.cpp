// Prints the frame-voice script as the plugin injects it, for tests that run it outside
// the host (node, a headless browser).
// Usage: frame_voice_print_script [<key as 64 hex digits>]   (without a key: a fresh one)
#include <cstdio>

#include "frame_voice/frame_voice.hpp"

int main(int argc, char** argv) {
    frame_voice::SigningKey key{};
    if (argc > 1) {
        const auto given = frame_voice::bytes_from_hex(argv[1]);
        if (!given) {
            std::fputs("the key must be 64 hexadecimal digits\n", stderr);
            return 2;
        }
        key = *given;
    } else {
        auto fresh = frame_voice::draw_signing_key();
        if (!fresh) {
            std::fprintf(stderr, "%s\n", fresh.error().c_str());
            return 1;
        }
        key = *fresh;
    }
    const std::string script = frame_voice::frame_voice_script(key);
    std::fwrite(script.data(), 1, script.size(), stdout);
    return 0;
}
