#pragma once
// The access check the shell makes before any handler runs: the application's access
// rules, applied to the calling window and the origin of the calling page.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "shell/context.hpp"
#include "shell/shell.hpp"

namespace shell {

// Whether a page of `origin` (an origin or a whole page URL) is one of the application's
// own: the origin of the embedded pages (`local_origin`) and, with DevServer::Local, the
// development server's. Pages of every other origin, the "asset" scheme's included
// (it serves files that pages can write), are remote.
bool is_local_origin(std::string_view origin, std::string_view local_origin, const ParsedUrl& dev_url,
                     DevServer dev_server);

// Decides `request` by `rules`: the entries that let it through, or the refusal text.
[[nodiscard]] std::expected<std::vector<shell::AccessEntry>, std::string> check_request(
    const shell::AccessRules& rules, const shell::AppContext& context, const InvokeRequest& request);

}  // namespace shell
