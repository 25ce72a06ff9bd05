#pragma once
// The "asset" URL scheme: hands the bytes of a file inside the asset scope to an element
// of a page. A page writes "asset://localhost/" followed by the whole absolute path
// percent-encoded as one component.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/unique_fd.hpp"
#include "shell/path_scope.hpp"

namespace shell {

inline constexpr std::string_view asset_scheme = "asset";

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// A response body made of pieces of text and spans of one open file, in order. The file
// is read only while the body is streamed, a piece at a time, so that a large file never
// sits whole in memory. Copies share the file; streaming does not change the body, so
// it may be streamed again.
class AssetBody final {
public:
    AssetBody() = default;
    explicit AssetBody(std::shared_ptr<const base::UniqueFd> file) : m_file(std::move(file)) {}

    void add_text(std::string text);
    // `length` bytes of the file from `offset`; the file must hold them.
    void add_file_span(std::uint64_t offset, std::uint64_t length);

    // The body's length in bytes.
    std::uint64_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }

    // What `sink` does with each piece: take it and ask for more, or stop the stream.
    enum class Sink { More, Stop };
    // Hands the body to `sink` in order, in pieces of at most 64 KiB, reading the file as
    // it goes. Fails when the file cannot be read or holds fewer bytes than the body
    // promised (it shrank after the response was made); the pieces sent stay sent. Runs on
    // the calling thread; safe from any thread.
    [[nodiscard]] base::IoResult<void> stream(const std::function<Sink(std::string_view)>& sink) const;
    // The whole body as one string (for tests and small bodies).
    [[nodiscard]] base::IoResult<std::string> read_all() const;

private:
    struct Piece {
        std::string text;           // used when the piece is not from the file
        std::uint64_t offset = 0;   // of the file span
        std::uint64_t length = 0;   // of the file span
        bool from_file = false;
    };

    std::shared_ptr<const base::UniqueFd> m_file;
    std::vector<Piece> m_pieces;
    std::uint64_t m_size = 0;
};

struct AssetResponse {
    int status = 200;
    HttpHeaders headers;
    AssetBody body;

    // The value of the header `name` (case-insensitive), or empty.
    std::string header(std::string_view name) const;
};

// Parts of a multipart answer at most; a "Range" header that still asks for more after
// near and overlapping ranges are joined is ignored and the whole file is sent.
inline constexpr std::size_t max_asset_ranges = 16;

// Answers a request for `url_path` (the URL's path, query and fragment excluded) with
// `headers`: 400 for a path that does not decode, 403 for a ".." name or a path outside
// `scope`, 404 when the file is missing or not a regular file, else the file: whole (200),
// or the byte ranges that a "Range" header asks for (206; 416 when none can be
// satisfied). Ranges that overlap, touch or lie closer than a part's own headers are
// joined, and more than max_asset_ranges after that are answered with the whole file: the
// body never reaches twice the file's size, whatever the header asks. The file is opened
// here and read only when the body is streamed. Safe from any thread; never waits on a
// FIFO.
AssetResponse serve_asset(const PathScope& scope, std::string_view url_path, const HttpHeaders& headers);

// `text` with every "%XY" replaced by its byte. Nothing for a "%" not followed by two
// hexadecimal digits.
std::optional<std::string> percent_decode(std::string_view text);

}  // namespace shell
