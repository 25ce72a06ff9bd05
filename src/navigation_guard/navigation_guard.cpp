/*
 * Decides for a web view's navigation whether it may proceed, and reports a refused one. init
 * builds a plugin whose two hooks share one OwnPages record: set-up fills it from the application
 * context, and the navigation hook reads it. Control then goes from on_navigation to
 * is_allowed_navigation and, after a refusal, to the log and telemetry with the address cut down
 * to scheme, host and port.
 */
#include "navigation_guard/navigation_guard.hpp"

#include <arpa/inet.h>

#include <array>
#include <cstring>

#include "base/log.hpp"
#include "base/text.hpp"
#include "shell/url.hpp"
#include "telemetry/telemetry.hpp"

namespace navigation_guard {

namespace {

// 127.0.0.0/8, 0.0.0.0, :: and ::1; every other address (IPv4-mapped loopback
// included) and every text that is no address are refused.
bool is_local_address(std::string_view host) {
    // URL hosts carry IPv6 addresses in brackets, which inet_pton does not accept: "[::1]" becomes
    // "::1".
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    const std::string text(host);
    std::array<unsigned char, 16> bytes{};
    if (::inet_pton(AF_INET, text.c_str(), bytes.data()) == 1) {
        return bytes[0] == 127 || (bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 0 && bytes[3] == 0);
    }
    if (::inet_pton(AF_INET6, text.c_str(), bytes.data()) == 1) {
        for (std::size_t i = 0; i < 15; ++i) {
            if (bytes[i] != 0) return false;
        }
        return bytes[15] <= 1;
    }
    return false;
}

}  // namespace

// An origin that does not parse leaves the scheme empty, which is_allowed_navigation takes as
// having no own scheme.
OwnPages own_pages(const shell::AppContext& context) {
    OwnPages own;
    own.http_host = context.local_http_host;
    const auto origin = shell::parse_url(context.local_origin);
    if (origin) {
        own.scheme = origin->scheme;
        own.host = origin->host.value_or("");
    }
    return own;
}

bool is_allowed_navigation(const shell::Url& url, const OwnPages& own) {
    if (url.scheme == "about") return url.href == "about:blank" || url.href == "about:srcdoc";
    // The own scheme is settled here alone: a missing or different host, or a port, is refused
    // without trying the rules below.
    if (!own.scheme.empty() && url.scheme == own.scheme) return url.host == own.host && !url.port;
    if (url.scheme != "http" && url.scheme != "https") return false;
    if (!url.host) return false;
    const std::string& host = *url.host;
    if (!own.http_host.empty() && host == own.http_host && !url.port) return true;
    // The port is not looked at from here on, since a local server may listen on any.
    if (base::ascii_lower(host) == "localhost") return true;
    return is_local_address(host);
}

std::string sanitized_destination(const shell::Url& url) {
    if (!url.host) return url.scheme + ":";
    std::string destination = url.scheme + "://" + *url.host;
    if (url.port) destination += ":" + std::to_string(*url.port);
    return destination;
}

bool on_navigation(const shell::Window& webview, const shell::Url& url, const OwnPages& own) {
    if (is_allowed_navigation(url, own)) return true;
    const std::string message =
        "blocked WebView navigation window=" + webview.label() + " destination=" + sanitized_destination(url);
    base::log("[navigation-guard] " + message);
    telemetry::add_breadcrumb({{"category", "navigation.guard"}, {"level", "warning"}, {"message", message}});
    return false;
}

shell::Plugin init() {
    shell::Plugin plugin = shell::plugin_named("navigation-guard");
    // The pages' own origin comes from the context, which exists once the loop starts;
    // until then nothing of the application's own counts as allowed.
    auto own = std::make_shared<OwnPages>();
    plugin.setup = [own](shell::App app) -> std::expected<void, std::string> {
        *own = own_pages(app.context());
        return {};
    };
    plugin.on_navigation = [own](const shell::Window& webview, const shell::Url& url) {
        return on_navigation(webview, url, *own);
    };
    return plugin;
}

}  // namespace navigation_guard
