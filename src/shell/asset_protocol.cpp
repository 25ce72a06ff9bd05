#include "shell/asset_protocol.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>

#include "base/text.hpp"
#include "base/unique_fd.hpp"

namespace shell {

namespace {

constexpr std::string_view multipart_boundary = "kelo-asset-byteranges";

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string_view content_type(std::string_view path) {
    struct Type {
        std::string_view extension, type;
    };
    static constexpr Type types[] = {
        {".aac", "audio/aac"},  {".flac", "audio/flac"},     {".gif", "image/gif"},
        {".htm", "text/html"},  {".html", "text/html"},      {".jpeg", "image/jpeg"},
        {".jpg", "image/jpeg"}, {".js", "text/javascript"},  {".json", "application/json"},
        {".m4a", "audio/mp4"},  {".mov", "video/quicktime"}, {".mp3", "audio/mpeg"},
        {".mp4", "video/mp4"},  {".oga", "audio/ogg"},       {".ogg", "audio/ogg"},
        {".ogv", "video/ogg"},  {".opus", "audio/opus"},     {".pdf", "application/pdf"},
        {".png", "image/png"},  {".svg", "image/svg+xml"},   {".txt", "text/plain"},
        {".wav", "audio/wav"},  {".webm", "video/webm"},     {".webp", "image/webp"},
    };
    const auto slash = path.rfind('/');
    const auto dot = path.rfind('.');
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
        return "application/octet-stream";
    }
    const std::string extension = base::ascii_lower(path.substr(dot));
    for (const auto& type : types) {
        if (type.extension == extension) return type.type;
    }
    return "application/octet-stream";
}

struct ByteRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;  // inclusive
};

std::optional<std::uint64_t> parse_number(std::string_view text) {
    text = base::trim(text);
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The ranges of a "Range" header that lie in a file of `size` bytes, or nothing when the
// header is not a byte-range set (then the whole file is sent).
std::optional<std::vector<ByteRange>> parse_ranges(std::string_view header, std::uint64_t size) {
    header = base::trim(header);
    if (!base::starts_with_ignoring_ascii_case(header, "bytes=")) return std::nullopt;
    header.remove_prefix(6);
    std::vector<ByteRange> ranges;
    while (!header.empty()) {
        const auto comma = header.find(',');
        const std::string_view spec = base::trim(header.substr(0, comma));
        header = comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);
        const auto dash = spec.find('-');
        if (dash == std::string_view::npos) return std::nullopt;
        const auto first_text = spec.substr(0, dash), last_text = spec.substr(dash + 1);
        if (base::trim(first_text).empty()) {
            const auto suffix = parse_number(last_text);
            if (!suffix) return std::nullopt;
            if (*suffix == 0 || size == 0) continue;
            ranges.push_back({*suffix >= size ? 0 : size - *suffix, size - 1});
            continue;
        }
        const auto first = parse_number(first_text);
        if (!first) return std::nullopt;
        std::uint64_t last = size == 0 ? 0 : size - 1;
        if (!base::trim(last_text).empty()) {
            const auto given = parse_number(last_text);
            if (!given || *given < *first) return std::nullopt;
            last = std::min(last, *given);
        }
        if (*first >= size) continue;
        ranges.push_back({*first, last});
    }
    return ranges;
}

std::optional<std::string> read_range(int fd, std::uint64_t first, std::uint64_t count) {
    std::string bytes(count, '\0');
    std::uint64_t done = 0;
    while (done < count) {
        const ssize_t n = ::pread(fd, bytes.data() + done, count - done, static_cast<off_t>(first + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;  // the file shrank meanwhile
        done += static_cast<std::uint64_t>(n);
    }
    bytes.resize(done);
    return bytes;
}

std::string content_range(const ByteRange& range, std::uint64_t size) {
    return "bytes " + std::to_string(range.first) + "-" + std::to_string(range.last) + "/" + std::to_string(size);
}

AssetResponse status_only(int status) { return AssetResponse{status, {}, {}}; }

}  // namespace

std::string AssetResponse::header(std::string_view name) const {
    const std::string wanted = base::ascii_lower(name);
    for (const auto& [key, value] : headers) {
        if (base::ascii_lower(key) == wanted) return value;
    }
    return {};
}

std::optional<std::string> percent_decode(std::string_view text) {
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            decoded.push_back(text[i]);
            continue;
        }
        if (i + 2 >= text.size()) return std::nullopt;
        const int high = hex_value(text[i + 1]), low = hex_value(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        decoded.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    return decoded;
}

AssetResponse serve_asset(const PathScope& scope, std::string_view url_path, const HttpHeaders& headers) {
    if (url_path.starts_with('/')) url_path.remove_prefix(1);
    auto decoded = percent_decode(url_path);
    if (!decoded || decoded->find('\0') != std::string::npos) return status_only(400);
    if (has_parent_component(*decoded)) return status_only(403);
    if (!decoded->starts_with('/')) decoded->insert(0, "/");
    const auto path = absolute_clean(*decoded);
    if (!path) return status_only(403);
    const auto target = admit({&scope}, *path);
    if (!target) return status_only(403);

    base::UniqueFd fd(::open(target->c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        if (errno == ENOENT || errno == ENOTDIR) return status_only(404);
        return status_only(errno == EACCES || errno == EPERM ? 403 : 500);
    }
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) return status_only(500);
    if (!S_ISREG(status.st_mode)) return status_only(404);
    const auto size = static_cast<std::uint64_t>(status.st_size);

    const std::string type(content_type(*path));
    AssetResponse response;
    response.headers.emplace_back("Accept-Ranges", "bytes");

    std::string range_header;
    for (const auto& [key, value] : headers) {
        if (base::ascii_lower(key) == "range") range_header = value;
    }
    const auto ranges = range_header.empty() ? std::nullopt : parse_ranges(range_header, size);
    if (!ranges) {
        auto body = read_range(fd.get(), 0, size);
        if (!body) return status_only(500);
        response.status = 200;
        response.body = std::move(*body);
        response.headers.emplace_back("Content-Type", type);
    } else if (ranges->empty()) {
        response.status = 416;
        response.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
    } else if (ranges->size() == 1) {
        const auto& range = ranges->front();
        auto body = read_range(fd.get(), range.first, range.last - range.first + 1);
        if (!body) return status_only(500);
        response.status = 206;
        response.body = std::move(*body);
        response.headers.emplace_back("Content-Type", type);
        response.headers.emplace_back("Content-Range", content_range(range, size));
    } else {
        response.status = 206;
        for (const auto& range : *ranges) {
            auto part = read_range(fd.get(), range.first, range.last - range.first + 1);
            if (!part) return status_only(500);
            response.body += "--" + std::string(multipart_boundary) + "\r\nContent-Type: " + type +
                             "\r\nContent-Range: " + content_range(range, size) + "\r\n\r\n" + *part + "\r\n";
        }
        response.body += "--" + std::string(multipart_boundary) + "--\r\n";
        response.headers.emplace_back("Content-Type",
                                      "multipart/byteranges; boundary=" + std::string(multipart_boundary));
    }
    response.headers.emplace_back("Content-Length", std::to_string(response.body.size()));
    return response;
}

}  // namespace shell
