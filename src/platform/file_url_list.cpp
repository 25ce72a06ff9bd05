/*
 * Splits clipboard bytes into lines, trims each one and keeps those that begin with "file:" in any
 * ASCII case.
 */
#include "platform/file_url_list.hpp"

#include "base/text.hpp"

namespace platform {

namespace {

std::string_view trim_ascii_space(std::string_view line) {
    constexpr std::string_view space = " \t\r\n\v\f";
    const auto first = line.find_first_not_of(space);
    if (first == std::string_view::npos) return {};
    return line.substr(first, line.find_last_not_of(space) - first + 1);
}

}  // namespace

std::vector<std::string> parse_file_url_list(std::string_view bytes, FileListFormat format) {
    std::vector<std::string> urls;
    bool first_line = true;
    while (!bytes.empty()) {
        const auto end = bytes.find('\n');
        const std::string_view raw = bytes.substr(0, end);
        // A last line without a newline must empty `bytes` here: npos + 1 wraps to 0, and the same
        // line would be read for ever.
        bytes = end == std::string_view::npos ? std::string_view() : bytes.substr(end + 1);
        // GNOME's first line says whether the files were copied or cut; both read the same.
        const bool action_line = format == FileListFormat::GnomeCopiedFiles && first_line;
        first_line = false;
        if (action_line) continue;
        const std::string_view line = trim_ascii_space(raw);
        if (format == FileListFormat::UriList && line.starts_with('#')) continue;
        if (base::starts_with_ignoring_ascii_case(line, "file:")) urls.emplace_back(line);
    }
    return urls;
}

}  // namespace platform
