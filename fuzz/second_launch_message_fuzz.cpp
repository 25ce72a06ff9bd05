// links: kelo_shell kelo_base
// The message a second launch sends the running host, on arbitrary bytes, read as the
// host reads it: refused, or arguments and a folder that say the same when sent again,
// and deep links among them that are all URLs of the scheme.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "shell/single_instance.hpp"
#include "shell/url.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto launch = shell::decode_second_launch(input);
    if (!launch) return 0;
    if (input.size() > shell::max_second_launch_message) std::abort();
    const auto again = shell::decode_second_launch(shell::encode_second_launch(*launch));
    if (!again || again->args != launch->args || again->cwd != launch->cwd) std::abort();
    for (const auto& url : shell::deep_link_urls(launch->args, {"kelo-pair"})) {
        const auto parsed = shell::parse_url(url);
        if (!parsed || parsed->scheme != "kelo-pair" || parsed->href != url) std::abort();
    }
    return 0;
}
