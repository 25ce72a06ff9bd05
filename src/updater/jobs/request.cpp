/*
 * Turns the text of one request into a typed command, or into a message about the first fault met.
 * Control runs from read_envelope to read_request, which picks a reader by the command's name, and
 * the result travels back up the same way. Errors are passed upward as values, and the functions
 * share no state.
 */
#include "updater/jobs/request.hpp"

#include <algorithm>
#include <initializer_list>

#include "base/json.hpp"

namespace updater::jobs {

namespace {

template <class T>
using Read = std::expected<T, std::string>;

// The value under `key`, or null when the object has no such key. The strict reader has
// already refused objects that name a key twice.
const base::Json* member(const base::Json& object, std::string_view key) {
    // The pointer leads into `object` itself, so it holds only while that document lives
    // unchanged. A key whose value is JSON null still gives a non-null pointer, which lets callers
    // tell null from missing.
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

Read<std::string> required_string(const base::Json& object, std::string_view key) {
    const base::Json* value = member(object, key);
    if (value == nullptr) return std::unexpected("missing key `" + std::string(key) + "`");
    // JSON null is refused here too, while an empty string passes.
    if (!value->is_string()) return std::unexpected("`" + std::string(key) + "` is not a string");
    return value->get<std::string>();
}

Read<std::optional<std::string>> optional_string(const base::Json& object, std::string_view key) {
    const base::Json* value = member(object, key);
    // Missing and null both become an empty optional; "" stays a present, empty text.
    if (value == nullptr || value->is_null()) return std::optional<std::string>();
    if (!value->is_string()) return std::unexpected("`" + std::string(key) + "` is neither a string nor null");
    return std::optional<std::string>(value->get<std::string>());
}

// Refuses any key of `object` outside `allowed`.
Read<void> only_keys(const base::Json& object, std::initializer_list<std::string_view> allowed) {
    for (const auto& [key, value] : object.items()) {
        // Keys must match exactly: "ID" is refused where "id" is allowed.
        if (std::find(allowed.begin(), allowed.end(), key) == allowed.end()) {
            return std::unexpected("unexpected key `" + key + "`");
        }
    }
    return {};
}

Read<Request::Submit> read_submit(const base::Json& object) {
    // "command" was read by read_request but sits in this same object, so without it in the list
    // every submit would be refused.
    if (auto keys = only_keys(object, {"command", "id", "channel", "version", "from"}); !keys) {
        return std::unexpected(keys.error());
    }
    auto id = required_string(object, "id");
    if (!id) return std::unexpected(id.error());
    auto channel = required_string(object, "channel");
    if (!channel) return std::unexpected(channel.error());
    auto version = optional_string(object, "version");
    if (!version) return std::unexpected(version.error());
    auto from = optional_string(object, "from");
    if (!from) return std::unexpected(from.error());
    // Filled by position: `version` and `from` have the same type, so swapping them would still
    // compile.
    return Request::Submit{std::move(*id), std::move(*channel), std::move(*version), std::move(*from)};
}

Read<Request::Install> read_install(const base::Json& object) {
    if (auto keys = only_keys(object, {"command", "id"}); !keys) return std::unexpected(keys.error());
    auto id = required_string(object, "id");
    if (!id) return std::unexpected(id.error());
    return Request::Install{std::move(*id)};
}

Read<Request::Healthy> read_healthy(const base::Json& object) {
    if (auto keys = only_keys(object, {"command", "version"}); !keys) return std::unexpected(keys.error());
    auto version = required_string(object, "version");
    if (!version) return std::unexpected(version.error());
    return Request::Healthy{std::move(*version)};
}

// The type of `Command` decides which alternative of the variant is set; an error passes through
// unchanged.
template <class Command>
Read<Request> as_request(Read<Command> command) {
    if (!command) return std::unexpected(std::move(command.error()));
    return Request{std::move(*command)};
}

Read<Request> read_request(const base::Json& object) {
    if (!object.is_object()) return std::unexpected(std::string("the request is not an object"));
    auto name = required_string(object, "command");
    if (!name) return std::unexpected(name.error());
    if (*name == "status") {
        // Status has no values to read, only stray keys to refuse: {"command":"status","id":"a"}
        // fails with "unexpected key `id`".
        if (auto keys = only_keys(object, {"command"}); !keys) return std::unexpected(keys.error());
        return Request{Request::Status{}};
    }
    if (*name == "submit") return as_request(read_submit(object));
    if (*name == "install") return as_request(read_install(object));
    if (*name == "healthy") return as_request(read_healthy(object));
    return std::unexpected(std::string("unknown command"));
}

}  // namespace

std::expected<Envelope, std::string> read_envelope(std::string_view text) {
    auto document = base::parse_json_strict(text);
    if (!document) return std::unexpected(std::move(document.error()));
    if (!document->is_object()) return std::unexpected(std::string("the envelope is not an object"));
    if (auto keys = only_keys(*document, {"token", "request"}); !keys) return std::unexpected(keys.error());
    // Checked only for being a string; comparing it is left to the caller. A document with both a
    // bad token and a bad request reports the token.
    auto token = required_string(*document, "token");
    if (!token) return std::unexpected(token.error());
    // Looked up without a type check, since read_request judges the shape: a null request is
    // reported as not an object, not as missing.
    const base::Json* request = member(*document, "request");
    if (request == nullptr) return std::unexpected(std::string("missing key `request`"));
    auto command = read_request(*request);
    if (!command) return std::unexpected(std::move(command.error()));
    return Envelope{std::move(*token), std::move(*command)};
}

}  // namespace updater::jobs
