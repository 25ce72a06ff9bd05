#pragma once
// The envelope in which events travel to the error-report service: a header line,
// then per item a header line and its payload.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace telemetry {

struct EnvelopeItem {
    base::Json header;    // "type" and the item's other headers; "length" is set on writing
    std::string payload;  // the item's bytes as given
};

struct Envelope {
    base::Json header = base::Json::object();  // "event_id", "sent_at", "dsn", ...
    std::vector<EnvelopeItem> items;

    // Reads an envelope. Each item's payload runs for its header's "length" bytes
    // when given, else to the end of the line. The error names the fault.
    [[nodiscard]] static std::expected<Envelope, std::string> parse(std::string_view text);

    // The envelope as sent: compact JSON header lines, each item's "length" its
    // payload's byte count, every payload followed by a line feed.
    std::string serialize() const;
};

}  // namespace telemetry
