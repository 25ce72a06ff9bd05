// links: kelo_shell kelo_base
// The shell's URL parser on arbitrary bytes: it never fails in any other way than by
// refusing, and a URL it accepts reads back to itself from its own serialization.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "shell/url.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto url = shell::parse_url(input);
    if (!url) return 0;
    const auto again = shell::parse_url(url->href);
    if (!again || again->href != url->href || again->host != url->host || again->port != url->port) std::abort();
    if (url->is_special() && url->scheme != "file" && (!url->host || url->host->empty())) std::abort();
    return 0;
}
