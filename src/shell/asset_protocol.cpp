#include "shell/asset_protocol.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>

#include "base/files.hpp"
#include "base/text.hpp"

namespace shell {

namespace {

constexpr std::string_view multipart_boundary = "kelo-asset-byteranges";

// Ranges closer than this are sent as one part: the headers of a part of its own (below
// 160 bytes with the longest content type and three 20-digit numbers) would cost more
// than the gap. It also makes the parts' headers together smaller than the gaps between
// them, which bounds a multipart body by the file's size plus one part's headers.
constexpr std::uint64_t join_gap = 256;

// The piece size of a streamed body.
constexpr std::size_t stream_piece = 64 * 1024;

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
    if (base::trim(header).empty()) return std::nullopt;  // a set needs one range at least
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

// `ranges` in file order with those that overlap, touch or lie closer than join_gap
// joined into one.
std::vector<ByteRange> joined(std::vector<ByteRange> ranges) {
    std::sort(ranges.begin(), ranges.end(), [](const ByteRange& a, const ByteRange& b) { return a.first < b.first; });
    std::vector<ByteRange> merged;
    for (const auto& range : ranges) {
        if (!merged.empty() && range.first <= merged.back().last + join_gap) {
            merged.back().last = std::max(merged.back().last, range.last);
        } else {
            merged.push_back(range);
        }
    }
    return merged;
}

std::string content_range(const ByteRange& range, std::uint64_t size) {
    return "bytes " + std::to_string(range.first) + "-" + std::to_string(range.last) + "/" + std::to_string(size);
}

AssetResponse status_only(int status) { return AssetResponse{status, {}, {}}; }

// The status for a file that could not be opened.
int open_failure_status(const base::IoError& error) {
    switch (error.os_code) {
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:  // no file can have such a name
    case EISDIR: return 404;
    case EACCES:
    case EPERM:
    case ELOOP: return 403;  // a link put in place of a checked file leads nowhere
    default: return error.kind == base::ErrorKind::InvalidInput ? 404 : 500;  // not a regular file
    }
}

}  // namespace

void AssetBody::add_text(std::string text) {
    m_size += text.size();
    m_pieces.push_back(Piece{std::move(text)});
}

void AssetBody::add_file_span(std::uint64_t offset, std::uint64_t length) {
    m_size += length;
    m_pieces.push_back(Piece{{}, offset, length, true});
}

base::IoResult<void> AssetBody::stream(const std::function<Sink(std::string_view)>& sink) const {
    std::string buffer;
    for (const auto& piece : m_pieces) {
        if (!piece.from_file) {
            if (sink(piece.text) == Sink::Stop) return {};
            continue;
        }
        buffer.resize(static_cast<std::size_t>(std::min<std::uint64_t>(piece.length, stream_piece)));
        for (std::uint64_t done = 0; done < piece.length;) {
            const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(piece.length - done, stream_piece));
            auto got = base::read_at(m_file->get(), piece.offset + done, buffer.data(), want);
            if (!got) return std::unexpected(got.error());
            if (*got < want) {
                return std::unexpected(
                    base::make_error(base::ErrorKind::InvalidData, "the file shrank while it was sent"));
            }
            if (sink(std::string_view(buffer.data(), want)) == Sink::Stop) return {};
            done += want;
        }
    }
    return {};
}

base::IoResult<std::string> AssetBody::read_all() const {
    std::string all;
    all.reserve(static_cast<std::size_t>(m_size));
    auto streamed = stream([&](std::string_view piece) {
        all.append(piece);
        return Sink::More;
    });
    if (!streamed) return std::unexpected(streamed.error());
    return all;
}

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

    auto file = base::open_regular_file(*target, O_RDONLY, base::FinalLink::Refuse);
    if (!file) return status_only(open_failure_status(file.error()));
    const std::uint64_t size = file->size;
    const auto fd = std::make_shared<const base::UniqueFd>(std::move(file->fd));

    const std::string type(content_type(*path));
    AssetResponse response{200, {}, AssetBody(fd)};
    response.headers.emplace_back("Accept-Ranges", "bytes");

    std::string range_header;
    for (const auto& [key, value] : headers) {
        if (base::ascii_lower(key) == "range") range_header = value;
    }
    auto ranges = range_header.empty() ? std::nullopt : parse_ranges(range_header, size);
    if (ranges) ranges = joined(std::move(*ranges));
    // A header that still asks for many parts is egregious; the whole file answers it.
    if (ranges && ranges->size() > max_asset_ranges) ranges.reset();

    if (!ranges) {
        response.status = 200;
        response.body.add_file_span(0, size);
        response.headers.emplace_back("Content-Type", type);
    } else if (ranges->empty()) {
        response.status = 416;
        response.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
    } else if (ranges->size() == 1) {
        const auto& range = ranges->front();
        response.status = 206;
        response.body.add_file_span(range.first, range.last - range.first + 1);
        response.headers.emplace_back("Content-Type", type);
        response.headers.emplace_back("Content-Range", content_range(range, size));
    } else {
        response.status = 206;
        const std::string delimiter = "--" + std::string(multipart_boundary);
        for (const auto& range : *ranges) {
            response.body.add_text(delimiter + "\r\nContent-Type: " + type +
                                   "\r\nContent-Range: " + content_range(range, size) + "\r\n\r\n");
            response.body.add_file_span(range.first, range.last - range.first + 1);
            response.body.add_text("\r\n");
        }
        response.body.add_text(delimiter + "--\r\n");
        response.headers.emplace_back("Content-Type",
                                      "multipart/byteranges; boundary=" + std::string(multipart_boundary));
    }
    response.headers.emplace_back("Content-Length", std::to_string(response.body.size()));
    return response;
}

}  // namespace shell
