#include "telemetry/relay.hpp"

#include "base/text.hpp"
#include "telemetry/envelope.hpp"
#include "telemetry/scrub.hpp"

namespace telemetry {

namespace {

std::string item_type(const EnvelopeItem& item) {
    auto type = item.header.find("type");
    return type != item.header.end() && type->is_string() ? type->get<std::string>() : std::string();
}

std::optional<std::string> scrubbed_event_payload(const std::string& payload) {
    auto event = base::parse_json_strict(base::to_utf8_lossy(payload));
    if (!event || !event->is_object()) return std::nullopt;
    return base::to_json_compact(scrub_event(std::move(*event)));
}

}  // namespace

std::expected<std::optional<std::string>, std::string> relayed_envelope(std::string_view text, const Dsn& dsn) {
    auto envelope = Envelope::parse(text);
    if (!envelope) return std::unexpected(envelope.error());
    Envelope out;
    out.header = std::move(envelope->header);
    out.header["dsn"] = dsn.to_string();
    for (EnvelopeItem& item : envelope->items) {
        if (item_type(item) != "event") continue;
        // An event that cannot be scrubbed is not sent, nor is the rest of its envelope.
        if (auto rules = load_scrub_rules(); !rules) return std::unexpected(rules.error());
        auto payload = scrubbed_event_payload(item.payload);
        if (!payload) continue;
        item.payload = std::move(*payload);
        out.items.push_back(std::move(item));
    }
    if (out.items.empty()) return std::optional<std::string>();
    return std::optional<std::string>(out.serialize());
}

}  // namespace telemetry
