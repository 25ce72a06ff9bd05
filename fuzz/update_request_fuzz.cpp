// links: kelo_updater kelo_base
// A peer's bytes through the update-control request reader: sent over a real socket
// pair to the line reader, then through the envelope reader and the token check, and
// the reply line written for the outcome. The same bytes also go to the envelope reader
// whole, unframed, and the job-file reader, which share the strict JSON reader.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/text.hpp"
#include "base/unique_fd.hpp"
#include "updater/jobs/job.hpp"
#include "updater/jobs/loopback.hpp"
#include "updater/jobs/request.hpp"
#include "updater/jobs/serve.hpp"

namespace {

constexpr std::string_view token = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

// Aborts, so that libFuzzer keeps the input, when a property does not hold.
void require(bool holds) {
    if (!holds) std::abort();
}

// The line the reader takes from `bytes` sent whole and followed by the end of the
// stream. Sends at most what the socket buffer holds without blocking; the reader never
// takes more than one byte past the longest line anyway.
std::optional<std::string> framed(std::string_view bytes) {
    int pair[2];
    require(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) == 0);
    base::UniqueFd reader(pair[0]);
    base::UniqueFd writer(pair[1]);
    const std::size_t sent_size = std::min<std::size_t>(bytes.size(), 2 * updater::jobs::max_request_line);
    const ssize_t sent = ::send(writer.get(), bytes.data(), sent_size, MSG_NOSIGNAL | MSG_DONTWAIT);
    require(sent == static_cast<ssize_t>(sent_size));
    writer.reset();
    return updater::jobs::read_request_line(reader.get(), updater::jobs::ConnectionLimits{});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    const auto line = framed(bytes);
    if (line) {
        // The line is the sent bytes up to and including their first LF, whole and short enough.
        require(!line->empty() && line->size() <= updater::jobs::max_request_line);
        require(line->back() == '\n' && line->find('\n') == line->size() - 1);
        require(bytes.starts_with(*line));
        require(base::is_valid_utf8(*line));
    } else {
        const auto end = bytes.find('\n');
        require(end == std::string_view::npos || end + 1 > updater::jobs::max_request_line ||
                !base::is_valid_utf8(bytes.substr(0, end + 1)));
    }

    const auto request = updater::jobs::accept_request(line, token);
    if (request) require(line && line->find(token) != std::string::npos);
    if (!request) {
        require(request.error() == "update_invalid_request" || request.error() == "update_control_unauthorized");
    }

    // The reply is one line of JSON, whatever was asked.
    const std::string reply =
        updater::jobs::reply_line(request ? std::expected<base::Json, std::string>(base::Json(nullptr))
                                          : std::unexpected(request.error()));
    require(reply.back() == '\n' && reply.find('\n') == reply.size() - 1);
    require(base::parse_json_strict(reply).has_value());

    (void)updater::jobs::read_envelope(bytes);
    if (auto job = updater::jobs::job_from_text(bytes)) {
        require(updater::jobs::job_from_text(updater::jobs::to_text(*job)) == job);
    }
    return 0;
}
