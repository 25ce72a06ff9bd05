#pragma once
// The shell's URL parser: the basic URL parser of the WHATWG URL Standard for absolute
// URLs (there is no base URL), as web views parse the destinations they navigate to.
// Scheme and special hosts come out lowercase, IPv4 addresses in dotted decimal (from
// any of the Standard's number forms such as "127.1" or "0x7f.0.0.1"), IPv6 addresses
// compressed in brackets, international domain names in their ASCII form, and a port
// equal to the scheme's default counts as none.
//
// Pure functions; safe from any thread.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace shell {

enum class HostKind { Domain, Ipv4, Ipv6, Opaque, Empty };

struct Url {
    std::string scheme;  // lowercase, without ":"
    std::string username;
    std::string password;
    // The serialized host (an IPv6 address in brackets); none for URLs such as
    // "about:blank" or "foo:/path", which have no authority.
    std::optional<std::string> host;
    HostKind host_kind = HostKind::Empty;  // meaningful only with a host
    // The port written in the URL, unless it is the scheme's default (80 for http and
    // ws, 443 for https and wss, 21 for ftp).
    std::optional<std::uint16_t> port;
    // The serialized path: "/"-separated segments, or the opaque text after the scheme
    // of a URL such as "mailto:" or "about:".
    std::string path;
    bool has_opaque_path = false;
    std::optional<std::string> query;     // without the "?"
    std::optional<std::string> fragment;  // without the "#"
    std::string href;                     // the whole URL, serialized

    // http, https, ws, wss, ftp and file: the schemes whose hosts are domains.
    bool is_special() const;
};

// Parses `input` (UTF-8; invalid sequences count as U+FFFD). Fails with a short text
// when the input is relative, has an invalid host or port, or is otherwise no URL. A host
// with an international domain name needs ICU: where ICU cannot be loaded, such a URL
// fails with the loader's error.
[[nodiscard]] std::expected<Url, std::string> parse_url(std::string_view input);

}  // namespace shell
