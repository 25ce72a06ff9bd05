// links: kelo_voice kelo_shell kelo_base
// Both shortcut grammars on arbitrary bytes (a page sends the text): each either refuses
// with a text or gives a hotkey of at least one key, and the global-shortcut syntax gives
// exactly one key.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "shell/shortcut.hpp"
#include "voice/hotkey/shortcut.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto hotkey = voice::hotkey::parse_shortcut(input);
    if (hotkey ? hotkey->empty() : hotkey.error().empty()) std::abort();
    const auto shortcut = shell::parse_shortcut(input);
    if (shortcut ? shortcut->key.empty() : shortcut.error().empty()) std::abort();
    return 0;
}
