// links: kelo_updater kelo_base
// A client's bytes through the local update server's request-head reader, fed whole and
// in two pieces split where the first byte says, and the request line it completes
// through the router.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "updater/local/request_head.hpp"

namespace {

void require(bool holds) {
    if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using updater::local::HeadReader;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    HeadReader whole;
    whole.feed(bytes);
    HeadReader pieces;
    const std::size_t split = size == 0 ? 0 : data[0] % (size + 1);
    if (pieces.feed(bytes.substr(0, split)) == HeadReader::Status::NeedMore) pieces.feed(bytes.substr(split));
    // How the bytes arrive does not change what is read.
    require(whole.status() == pieces.status());
    if (whole.status() != HeadReader::Status::Complete) return 0;

    const std::string& line = whole.request_line();
    require(line == pieces.request_line());
    require(bytes.starts_with(line) && line.back() == '\n' && line.find('\n') == line.size() - 1);
    require(line.size() <= updater::local::max_head_line);
    require(bytes.find("\r\n\r\n") != std::string_view::npos || bytes.find("\n\r\n") != std::string_view::npos);

    const auto target = updater::local::route(line, "/t/manifest", "/t/bundle");
    if (target != updater::local::Target::NotFound) require(line.find("GET") != std::string::npos);
    return 0;
}
