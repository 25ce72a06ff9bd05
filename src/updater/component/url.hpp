#pragma once
// Addresses of manifests and bundles, read by the same parser that later fetches them.

#include <expected>
#include <string>
#include <string_view>

#include "updater/component/release.hpp"

namespace updater::component {

struct Url {
    std::string text;    // the address in the parser's normal form
    std::string scheme;  // "http" or "https", in lower case

    bool operator==(const Url&) const = default;
};

// Parses an absolute "http" or "https" address. The error is the parser's message, or
// says that the scheme is another one.
[[nodiscard]] std::expected<Url, std::string> parse_url(std::string_view text);

// Refuses a plain-HTTP address unless `transport` allows it; `what` begins the error
// ("the endpoint", "the download address").
[[nodiscard]] std::expected<void, std::string> check_transport(const Url& url, InsecureTransport transport,
                                                               std::string_view what);

}  // namespace updater::component
