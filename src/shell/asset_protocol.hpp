#pragma once
// The "asset" URL scheme: hands the bytes of a file inside the asset scope to an element
// of a page. A page writes "asset://localhost/" followed by the whole absolute path
// percent-encoded as one component.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/path_scope.hpp"

namespace shell {

inline constexpr std::string_view asset_scheme = "asset";

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct AssetResponse {
    int status = 200;
    HttpHeaders headers;
    std::string body;

    // The value of the header `name` (case-insensitive), or empty.
    std::string header(std::string_view name) const;
};

// Answers a request for `url_path` (the URL's path, query and fragment excluded) with
// `headers`: 400 for a path that does not decode, 403 for a ".." name or a path outside
// `scope`, 404 when the file is missing, else the file: whole (200), or the byte ranges
// that a "Range" header asks for (206; 416 when none can be satisfied). Safe from any
// thread.
AssetResponse serve_asset(const PathScope& scope, std::string_view url_path, const HttpHeaders& headers);

// `text` with every "%XY" replaced by its byte. Nothing for a "%" not followed by two
// hexadecimal digits.
std::optional<std::string> percent_decode(std::string_view text);

}  // namespace shell
