#pragma once
// The data source name of an error-report project:
// <scheme>://<public key>@<host>[:<port>][/<path>]/<project id>.

#include <expected>
#include <string>
#include <string_view>

namespace telemetry {

struct Dsn {
    std::string scheme;      // "https", or "http" for a local receiver
    std::string public_key;
    std::string host;        // with the port, when one is given
    std::string path;        // what lies between the host and the project id, "/" at least
    std::string project_id;

    // Parses a DSN; the error names what is wrong.
    [[nodiscard]] static std::expected<Dsn, std::string> parse(std::string_view text);

    // The DSN as text, as it appears in an envelope header.
    std::string to_string() const;

    // Where envelopes are posted: <scheme>://<host><path>api/<project id>/envelope/.
    std::string envelope_url() const;

    // The value of the X-Sentry-Auth header for a client of the given name and version.
    std::string auth_header(std::string_view client) const;
};

}  // namespace telemetry
