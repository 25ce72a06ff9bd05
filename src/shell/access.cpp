#include "shell/access.hpp"

#include "base/text.hpp"

namespace shell {

namespace {

struct Origin {
    std::string scheme;
    std::string host;
    std::optional<std::uint16_t> port;
};

// The scheme, host and port of a URL; nothing for text that is no URL with an authority
// or whose authority carries user information.
std::optional<Origin> origin_of(std::string_view url) {
    const auto separator = url.find("://");
    if (separator == std::string_view::npos || separator == 0) return std::nullopt;
    Origin origin;
    origin.scheme = base::ascii_lower(url.substr(0, separator));
    std::string_view authority = url.substr(separator + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (authority.find('@') != std::string_view::npos) return std::nullopt;
    const auto colon = authority.rfind(':');
    if (colon != std::string_view::npos && authority.find(']', colon) == std::string_view::npos) {
        const std::string_view digits = authority.substr(colon + 1);
        if (digits.empty() || digits.size() > 5) return std::nullopt;
        unsigned value = 0;
        for (const char c : digits) {
            if (c < '0' || c > '9') return std::nullopt;
            value = value * 10 + static_cast<unsigned>(c - '0');
        }
        if (value > 65535) return std::nullopt;
        origin.port = static_cast<std::uint16_t>(value);
        authority = authority.substr(0, colon);
    }
    if (authority.empty()) return std::nullopt;
    origin.host = base::ascii_lower(authority);
    return origin;
}

std::optional<std::uint16_t> effective_port(const std::string& scheme, std::optional<std::uint16_t> port) {
    if (port) return port;
    if (scheme == "http") return 80;
    if (scheme == "https") return 443;
    return std::nullopt;
}

}  // namespace

bool is_local_origin(std::string_view origin, std::string_view local_origin, const ParsedUrl& dev_url,
                     DevServer dev_server) {
    const auto page = origin_of(origin);
    if (!page) return false;
    const auto own = origin_of(local_origin);
    if (own && page->scheme == own->scheme && page->host == own->host && page->port == own->port) return true;
    if (dev_server != DevServer::Local) return false;
    const std::string dev_scheme = base::ascii_lower(dev_url.scheme);
    return page->scheme == dev_scheme && page->host == base::ascii_lower(dev_url.host) &&
           effective_port(page->scheme, page->port) == effective_port(dev_scheme, dev_url.port);
}

std::expected<std::vector<shell::AccessEntry>, std::string> check_request(const shell::AccessRules& rules,
                                                                               const shell::AppContext& context,
                                                                               const InvokeRequest& request) {
    const bool local = is_local_origin(request.origin, context.local_origin, context.build.dev_url, context.build.dev_server);
    // Every window holds one web view, labelled like the window.
    const shell::Caller caller{
        .command = request.command,
        .window = request.window.label(),
        .webview = request.window.label(),
        .local = local,
        .url = request.origin,
    };
    return shell::check_access(rules, caller);
}

}  // namespace shell
