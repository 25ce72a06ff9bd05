// Prints the frame-voice script as the plugin injects it, for tests that run it outside
// the host (node, a headless browser).
// Usage: frame_voice_print_script [<key as 64 hex digits>]   (without a key: a fresh one)
#include <sodium.h>

#include <cstdio>
#include <string_view>

#include "frame_voice/frame_voice.hpp"

int main(int argc, char** argv) {
    frame_voice::SigningKey key{};
    if (argc > 1) {
        const std::string_view hex = argv[1];
        std::size_t length = 0;
        const char* end = nullptr;
        if (::sodium_init() < 0 ||
            ::sodium_hex2bin(key.data(), key.size(), hex.data(), hex.size(), nullptr, &length, &end) != 0 ||
            length != key.size() || end != hex.data() + hex.size()) {
            std::fputs("the key must be 64 hexadecimal digits\n", stderr);
            return 2;
        }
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
