#pragma once
// One HTTP GET with a streamed body: the transport under the check and the download.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "updater/component/release.hpp"

namespace updater::component {

struct HttpGet {
    std::string url;
    InsecureTransport transport = InsecureTransport::Refused;
    // The limit on the whole exchange; none: no limit.
    std::optional<std::chrono::milliseconds> timeout;
    // A body longer than this, announced or received, ends the transfer with an error.
    std::uint64_t max_body_bytes = 0;
    // Names the body in errors: "the manifest", "the bundle".
    std::string_view what = "the response";
    // The "Accept" header; empty: the transport's default.
    std::string_view accept;
};

// Receives each piece of the body as it arrives, with the length the response announced
// (none when it announced none). Runs on the caller's thread, inside http_get.
using BodyPiece = std::function<void(std::span<const std::uint8_t> piece, std::optional<std::uint64_t> content_length)>;

// Fetches `request.url`, following up to ten redirects over the schemes the transport
// rule allows, and hands the body of a successful (2xx) response to `on_piece`. Errors are
// the transfer's own message, "the server answered with HTTP status N", "<what> is
// larger than N bytes", or "the response header is larger than N bytes" when a response's
// header lines (or one of them) pass libcurl's limit on a header line. Blocks until the body has ended or the transfer failed. Any thread.
[[nodiscard]] std::expected<void, std::string> http_get(const HttpGet& request, const BodyPiece& on_piece);

}  // namespace updater::component
