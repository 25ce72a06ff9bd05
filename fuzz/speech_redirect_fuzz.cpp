// links: kelo_voice kelo_shell kelo_base
// The reader of the Location that a redirect of the speech stream's opening handshake
// names, on arbitrary bytes: it never fails other than by refusing, whatever it accepts
// stays on a loopback address, and its request target can go into a request line as it is.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "voice/bridge/speech_stream.hpp"

namespace {

void check(const voice::bridge::StreamAddress& address) {
    if (!address.host.starts_with("127.") && address.host != "::1") std::abort();
    if (!address.target.starts_with('/')) std::abort();
    for (char c : address.target) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte >= 0x7F) std::abort();
    }
    // The address reads back to itself.
    const auto again = voice::bridge::parse_stream_address("ws://" + address.authority() + address.target);
    if (!again || again->host != address.host || again->port != address.port || again->target != address.target) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view location(reinterpret_cast<const char*>(data), size);
    const voice::bridge::StreamAddress current{"127.0.0.1", 19720, "/speech/?clientRole=speech-stream"};
    if (const auto next = voice::bridge::redirect_address(current, location)) check(*next);
    if (const auto first = voice::bridge::parse_stream_address(location)) check(*first);
    return 0;
}
