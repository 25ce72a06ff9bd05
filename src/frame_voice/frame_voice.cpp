#include "frame_voice/frame_voice.hpp"

#include <sodium.h>

#include "base/log.hpp"
#include "frame_voice/verifier.hpp"

namespace frame_voice {

namespace embedded {
// The text of frame_voice.js, compiled in by the build.
extern const std::string_view script_source;
}  // namespace embedded

std::string_view script_source() { return embedded::script_source; }

std::expected<SigningKey, std::string> draw_signing_key() {
    // sodium_init opens the random source; after it, randombytes_buf cannot fail.
    if (::sodium_init() < 0) return std::unexpected(std::string("the system random source could not be opened"));
    SigningKey key{};
    ::randombytes_buf(key.data(), key.size());
    return key;
}

std::optional<SigningKey> bytes_from_hex(std::string_view hex) {
    if (hex.size() != 2 * signing_key_size) return std::nullopt;
    SigningKey bytes{};
    std::size_t length = 0;
    const char* end = nullptr;
    if (::sodium_hex2bin(bytes.data(), bytes.size(), hex.data(), hex.size(), nullptr, &length, &end) != 0 ||
        length != bytes.size() || end != hex.data() + hex.size()) {
        return std::nullopt;
    }
    return bytes;
}

std::string frame_voice_script(const SigningKey& key) {
    std::string script = "(() => {\n";
    script += script_source();
    script += "\ninstallFrameVoice([";
    for (std::size_t i = 0; i < key.size(); ++i) {
        if (i > 0) script += ',';
        script += std::to_string(key[i]);
    }
    script += "]);\n})();";
    return script;
}

shell::Plugin init() {
    auto key = draw_signing_key();
    if (!key) base::internal_error("frame voice signing key: " + key.error());
    shell::Plugin plugin = init_with_key(*key);
    ::sodium_memzero(key->data(), key->size());
    return plugin;
}

shell::Plugin init_with_key(const SigningKey& key, std::shared_ptr<const base::Clock> clock) {
    shell::Plugin plugin = shell::plugin_named(std::string(plugin_name));
    plugin.frame_script = frame_voice_script(key);
    // The verifier, which holds the only other copy of the key, is made with the plugin;
    // its set-up step hands it to the application as managed state.
    auto verifier = std::make_shared<FrameVoiceVerifier>(key, std::move(clock));
    plugin.setup = [verifier](shell::App app) -> std::expected<void, std::string> {
        app.manage(verifier);
        return {};
    };
    return plugin;
}

}  // namespace frame_voice
