#include "telemetry/envelope.hpp"

namespace telemetry {

namespace {

// The next line of `text` from `pos` without its line feed; `pos` moves past it.
std::string_view next_line(std::string_view text, std::size_t& pos) {
    const auto end = text.find('\n', pos);
    const auto line = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    pos = end == std::string_view::npos ? text.size() : end + 1;
    return line;
}

std::expected<base::Json, std::string> header_object(std::string_view line, std::string_view what) {
    auto header = base::parse_json_strict(line);
    if (!header) return std::unexpected(std::string(what) + ": " + header.error());
    if (!header->is_object()) return std::unexpected(std::string(what) + " is not an object");
    return std::move(*header);
}

}  // namespace

std::expected<Envelope, std::string> Envelope::parse(std::string_view text) {
    Envelope envelope;
    std::size_t pos = 0;
    auto header = header_object(next_line(text, pos), "envelope header");
    if (!header) return std::unexpected(header.error());
    envelope.header = std::move(*header);

    while (pos < text.size()) {
        const auto line = next_line(text, pos);
        if (line.empty() && pos >= text.size()) break;
        auto item_header = header_object(line, "item header");
        if (!item_header) return std::unexpected(item_header.error());
        EnvelopeItem item{std::move(*item_header), {}};
        auto length = item.header.find("length");
        if (length != item.header.end()) {
            if (!length->is_number_unsigned()) return std::unexpected(std::string("item length is not a count"));
            const auto count = length->get<std::size_t>();
            if (count > text.size() - pos) return std::unexpected(std::string("item is shorter than its length"));
            item.payload = std::string(text.substr(pos, count));
            pos += count;
            if (pos < text.size()) {
                if (text[pos] != '\n') return std::unexpected(std::string("item is longer than its length"));
                ++pos;
            }
        } else {
            item.payload = std::string(next_line(text, pos));
        }
        envelope.items.push_back(std::move(item));
    }
    return envelope;
}

std::string Envelope::serialize() const {
    std::string out = base::to_json_compact(header);
    out.push_back('\n');
    for (const EnvelopeItem& item : items) {
        base::Json item_header = item.header;
        item_header["length"] = item.payload.size();
        out.append(base::to_json_compact(item_header));
        out.push_back('\n');
        out.append(item.payload);
        out.push_back('\n');
    }
    return out;
}

}  // namespace telemetry
