#include "telemetry/dsn.hpp"

#include <algorithm>

namespace telemetry {

namespace {

bool all_digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::expected<Dsn, std::string> Dsn::parse(std::string_view text) {
    Dsn dsn;
    const auto scheme_end = text.find("://");
    if (scheme_end == std::string_view::npos) return std::unexpected(std::string("missing scheme"));
    dsn.scheme = std::string(text.substr(0, scheme_end));
    if (dsn.scheme != "https" && dsn.scheme != "http") return std::unexpected("unsupported scheme " + dsn.scheme);
    std::string_view rest = text.substr(scheme_end + 3);

    const auto at = rest.find('@');
    const auto slash = rest.find('/');
    if (at == std::string_view::npos || (slash != std::string_view::npos && at > slash)) {
        return std::unexpected(std::string("missing public key"));
    }
    std::string_view user = rest.substr(0, at);
    if (const auto colon = user.find(':'); colon != std::string_view::npos) user = user.substr(0, colon);
    if (user.empty()) return std::unexpected(std::string("missing public key"));
    dsn.public_key = std::string(user);
    rest = rest.substr(at + 1);

    const auto path_start = rest.find('/');
    if (path_start == std::string_view::npos) return std::unexpected(std::string("missing project id"));
    dsn.host = std::string(rest.substr(0, path_start));
    if (dsn.host.empty()) return std::unexpected(std::string("missing host"));
    std::string_view path = rest.substr(path_start);
    if (const auto end = path.find_first_of("?#"); end != std::string_view::npos) path = path.substr(0, end);
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const auto last = path.rfind('/');
    dsn.project_id = std::string(path.substr(last + 1));
    if (!all_digits(dsn.project_id)) return std::unexpected(std::string("missing project id"));
    dsn.path = std::string(path.substr(0, last + 1));
    return dsn;
}

std::string Dsn::to_string() const { return scheme + "://" + public_key + "@" + host + path + project_id; }

std::string Dsn::envelope_url() const { return scheme + "://" + host + path + "api/" + project_id + "/envelope/"; }

std::string Dsn::auth_header(std::string_view client) const {
    return "Sentry sentry_version=7, sentry_client=" + std::string(client) + ", sentry_key=" + public_key;
}

}  // namespace telemetry
