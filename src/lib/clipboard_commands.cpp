#include "lib/clipboard_commands.hpp"

#include <optional>

#include "base/text.hpp"
#include "platform/clipboard.hpp"
#include "platform/keystrokes.hpp"
#include "shell/asset_protocol.hpp"
#include "shell/url.hpp"

namespace lib {

namespace {

// The local path a file URL names, or nothing for another URL.
std::optional<std::string> file_url_path(const std::string& url) {
    const auto parsed = shell::parse_url(url);
    if (!parsed || parsed->scheme != "file") return std::nullopt;
    return shell::percent_decode(parsed->path);
}

}  // namespace

std::expected<void, std::string> inject_text_via_clipboard(const std::string& text) {
    if (auto placed = platform::clipboard()->set_text(text); !placed) return placed;
    auto typer = platform::keystrokes()->connect();
    if (!typer) return std::unexpected(typer.error());
    return (*typer)->type_text(text);
}

std::expected<std::vector<std::string>, std::string> read_clipboard_file_paths() {
    auto urls = platform::clipboard()->file_urls();
    if (!urls) return std::unexpected(urls.error());
    std::vector<std::string> paths;
    for (const auto& url : *urls) {
        if (auto path = file_url_path(url)) paths.push_back(base::to_utf8_lossy(*path));
    }
    if (paths.empty()) return std::unexpected(std::string(clipboard_empty_error));
    return paths;
}

}  // namespace lib
