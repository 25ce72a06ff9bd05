// The asset scheme's request handling on arbitrary input: a "Range" header and a path
// below a small folder of real files, answered in full and streamed.
// links: kelo_shell kelo_base
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "shell/asset_protocol.hpp"
#include "shell/glob.hpp"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t largest_file = 3000;

// Aborts, so that libFuzzer keeps the input, when a property does not hold.
void require(bool holds) {
    if (!holds) std::abort();
}

void write(const fs::path& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

// A folder made once per process: files of several sizes, a hidden one, a folder, links
// inside and out, and the scope that the asset scheme allows there.
struct Folder {
    fs::path root;
    shell::PathScope scope;

    Folder() {
        std::string pattern = (fs::temp_directory_path() / "kelo-asset-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        root = pattern;
        fs::create_directories(root / "cache" / "media");
        fs::create_directories(root / "outside");
        std::string letters(largest_file, 'a');
        for (std::size_t i = 0; i < letters.size(); ++i) letters[i] = static_cast<char>('a' + i % 26);
        write(root / "cache" / "media" / "clip.mp4", letters);
        write(root / "cache" / "media" / "small.txt", "0123456789");
        write(root / "cache" / "empty", "");
        write(root / "cache" / ".hidden", "hidden");
        write(root / "outside" / "secret.txt", "secret");
        fs::create_symlink(root / "outside" / "secret.txt", root / "cache" / "out-link");
        fs::create_symlink(root / "cache" / "media" / "small.txt", root / "cache" / "in-link");
        scope.allow(shell::glob_escape((root / "cache").native()));
        scope.allow(shell::glob_escape((root / "cache").native()) + "/**");
    }
    ~Folder() {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
};

const Folder& folder() {
    static const Folder made;
    return made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The first line is the Range header, the rest a path below the folder's "cache".
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto newline = input.find('\n');
    const std::string range(input.substr(0, newline));
    const std::string rest(newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1));

    const Folder& made = folder();
    const std::string url_path = (made.root / "cache").native() + "/" + rest;
    const shell::HttpHeaders headers = range.empty() ? shell::HttpHeaders{} : shell::HttpHeaders{{"Range", range}};
    const auto response = shell::serve_asset(made.scope, url_path, headers);

    const int status = response.status;
    require(status == 200 || status == 206 || status == 400 || status == 403 || status == 404 || status == 416);
    auto body = response.body.read_all();
    require(body.has_value());
    require(body->size() == response.body.size());
    if (status != 200 && status != 206) {
        require(body->empty());
        return 0;
    }
    require(response.header("Content-Length") == std::to_string(body->size()));
    // No header makes the answer as long as twice the file: one part holds no more than
    // the file, and only the largest file is long enough for several parts.
    const std::string content_range = response.header("Content-Range");
    if (status == 200) {
        require(body->size() <= largest_file);
    } else if (!content_range.empty()) {
        const auto slash = content_range.rfind('/');
        require(slash != std::string::npos);
        require(body->size() <= std::stoull(content_range.substr(slash + 1)));
    } else {
        require(body->size() < 2 * largest_file);
    }
    // Nothing outside the scope or hidden is ever answered.
    require(body->find("secret") == std::string::npos && body->find("hidden") == std::string::npos);
    return 0;
}
