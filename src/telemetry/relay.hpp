#pragma once
// The web user interface's reports travel through the host, so that they reach the
// same project and pass the same scrubbing as the host's own.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "telemetry/dsn.hpp"

namespace telemetry {

// What goes out for an envelope the web user interface hands over, or nothing when
// no item is left to send. The envelope is addressed to `dsn` and keeps only its
// "event" items, each passed through scrub_event. Every other item (attachments,
// transactions, sessions, replays, feedback, ...) is dropped, since only events are
// scrubbed, and so is an event whose payload is not a JSON object. The error says
// why the text is not an envelope, or, for an envelope with an event, that PCRE2 cannot
// be loaded to scrub it (see load_scrub_rules).
[[nodiscard]] std::expected<std::optional<std::string>, std::string> relayed_envelope(std::string_view text, const Dsn& dsn);

}  // namespace telemetry
