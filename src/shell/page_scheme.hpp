#pragma once
// The names under which the shell serves the application's embedded pages: its own
// scheme with the host "localhost" ("kelo://localhost/index.html"), and the same pages
// over http and https under the host name "kelo.localhost", for web views that load
// their own content only through those schemes.

#include <string_view>

namespace shell {

inline constexpr std::string_view page_scheme = "kelo";
inline constexpr std::string_view page_scheme_host = "localhost";
inline constexpr std::string_view page_http_host = "kelo.localhost";

}  // namespace shell
