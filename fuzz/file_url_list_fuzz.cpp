// links: kelo_platform kelo_base
// The copied-file lists of both formats on arbitrary bytes (another program puts them on
// the clipboard): every URL read is a file URL of one whole line, trimmed, and no more
// URLs come out than there are lines.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/text.hpp"
#include "platform/file_url_list.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto lines = static_cast<std::size_t>(std::count(input.begin(), input.end(), '\n')) + 1;
    for (const auto format : {platform::FileListFormat::UriList, platform::FileListFormat::GnomeCopiedFiles}) {
        const auto urls = platform::parse_file_url_list(input, format);
        if (urls.size() > lines) std::abort();
        for (const auto& url : urls) {
            if (!base::starts_with_ignoring_ascii_case(url, "file:")) std::abort();
            if (url.find('\n') != std::string::npos || url.back() == ' ' || url.back() == '\r') std::abort();
        }
    }
    return 0;
}
