#pragma once
// The request line of the update-control service: one JSON envelope holding the token
// and one command, tagged by "command", with that command's keys beside the tag.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace updater::jobs {

struct Request {
    struct Status {};
    struct Submit {
        std::string id;
        std::string channel;
        std::optional<std::string> version;
        std::optional<std::string> from;
    };
    struct Install {
        std::string id;
    };
    struct Healthy {
        std::string version;
    };

    std::variant<Status, Submit, Install, Healthy> command;
};

struct Envelope {
    std::string token;
    Request request;
};

// Reads one whole document: a JSON object with exactly the keys "token" (a string) and
// "request" (an object), in any order and with JSON white space around and between the
// tokens. The request names its command under "command", exactly "status", "submit",
// "install" or "healthy", and carries only that command's keys, each at most once:
// "submit" the strings "id" and "channel" and the optional "version" and "from" (null
// reads as absent), "install" the string "id", "healthy" the string "version", "status"
// nothing. Texts are taken as sent; nothing is trimmed or judged.
//
// Any fault refuses the whole document; the message says what was wrong but is meant
// for tests and diagnostics only, never for the peer. Pure; any thread.
[[nodiscard]] std::expected<Envelope, std::string> read_envelope(std::string_view text);

}  // namespace updater::jobs
