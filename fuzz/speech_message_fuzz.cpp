// links: kelo_voice kelo_base
// The reader of the sidecar's speech-stream control messages on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "voice/bridge/speech_stream.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto message = voice::bridge::parse_speech_message(text);
    // A message the bridge acts on always names its type, and no field is longer than
    // the text it came from.
    if (message) {
        if (message->type.size() > size) std::abort();
        if (message->text && message->text->size() > size) std::abort();
        if (message->message && message->message->size() > size) std::abort();
    }
    return 0;
}
