#pragma once
// The lists of copied files that file managers put on the clipboard, read from their
// bytes. Kept apart from the toolkit that fetches them, so that the reading of what
// another program hands over can be tested and fuzzed on its own.

#include <string>
#include <string_view>
#include <vector>

namespace platform {

enum class FileListFormat {
    // "text/uri-list": one URL a line, lines ending in CRLF (a bare LF is taken too), and
    // lines starting with '#' are comments.
    UriList,
    // GNOME's "x-special/gnome-copied-files": a first line naming the action ("copy" or
    // "cut"), then one URL a line.
    GnomeCopiedFiles,
};

// The file URLs ("file:...") in `bytes`, in their order, each without the white space
// around it. URLs of other schemes, comments and empty lines are left out; any bytes are
// accepted, and a list without a file URL gives an empty result.
std::vector<std::string> parse_file_url_list(std::string_view bytes, FileListFormat format);

}  // namespace platform
