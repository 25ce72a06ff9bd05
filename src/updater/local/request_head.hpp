#pragma once
// The request head that the local update server reads: its request line, the header
// lines it passes over, the blank line that ends them, and which of the two files a
// request line asks for. Pure; fed by the server thread, and by the fuzzer.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace updater::local {

// The longest line (request line or header line, its LF included) and the longest head a
// client may send. Far above what a fetch of the manifest or the bundle sends, and small
// enough that a client cannot make the server keep an unbounded head in memory.
inline constexpr std::size_t max_head_line = 8192;
inline constexpr std::size_t max_head_bytes = 65536;

// Reads one request head from the bytes of a connection, piece by piece. Lines end at LF;
// the head ends at a line that is exactly CR LF (a bare LF line does not end it). Bytes
// after that line are never looked at. Not thread-safe; one per connection.
class HeadReader final {
public:
    enum class Status { NeedMore, Complete, Refused };

    // Takes the next piece of the stream. Refused, for good, when a line is longer than
    // max_head_line, the head longer than max_head_bytes, or a line is not UTF-8.
    Status feed(std::string_view bytes);

    Status status() const { return m_status; }

    // The request line with its line end, once the head is complete.
    const std::string& request_line() const { return m_request_line; }

private:
    Status finish_line();

    Status m_status = Status::NeedMore;
    std::string m_line;  // the line being read
    std::string m_request_line;
    bool m_have_request_line = false;
    std::size_t m_head_bytes = 0;
};

enum class Target { Manifest, Bundle, NotFound };

// What a request line asks for: split at ASCII white space (space, tab, LF, FF, CR) with
// empty pieces skipped, the method exactly "GET" and the path byte-equal to one of the two
// paths. Further pieces (the protocol version) are not looked at.
Target route(std::string_view request_line, std::string_view manifest_path, std::string_view bundle_path);

}  // namespace updater::local
