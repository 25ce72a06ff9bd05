#pragma once
// Decoding JSON values into records, with the reader's messages that reach the page
// or follow "failed to parse <path>: ". Values are read from an already parsed
// document. When that document was read from text by decode_json_text, the messages
// below end with the position of the value they are about, as syntax errors do;
// decoding a value that came from elsewhere (a command's arguments) names no position.

#include <cstddef>
#include <expected>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/json.hpp"

namespace base {

template <class T>
using Decoded = std::expected<T, std::string>;

// What a value is, for messages: "null", "boolean `true`", "integer `7`",
// "floating point `1.5`", "string \"x\"", "sequence", "map". A long string is
// abbreviated (base::abbreviate).
std::string describe_json(const Json& value);

// "invalid type: <what was found>, expected <expected>", placed at the last character of
// a scalar and at the first character of an object or array.
std::string invalid_type(const Json& found, std::string_view expected);

// "unknown variant `<name>`, expected one of `a`, `b`, `c`", placed at the last character
// of `found`, the value that gave the name. A long name is abbreviated.
std::string unknown_variant(const Json& found, std::string_view name,
                            std::initializer_list<std::string_view> variants);

// "missing field `<key>`", placed at the closing brace of `object`.
std::string missing_field(const Json& object, std::string_view key);

// "invalid length <n>, expected <expected>", placed at the closing bracket of `array`.
std::string invalid_length(const Json& array, std::string_view expected);

[[nodiscard]] Decoded<std::string> read_string(const Json& value);

// A record given either as an object (keys it does not name are ignored) or as an array
// holding every field's value in declared order (optional fields as null).
class RecordFields {
public:
    // `what` names the record in messages ("struct PairedSidecar").
    [[nodiscard]] static Decoded<RecordFields> open(const Json& value, std::string_view what,
                                                    std::initializer_list<std::string_view> keys);

    // The value of field `index`; missing_field when it is absent.
    [[nodiscard]] Decoded<const Json*> required(std::size_t index) const;
    [[nodiscard]] Decoded<std::string> required_string(std::size_t index) const;
    // Absent when the field is missing or null.
    [[nodiscard]] Decoded<std::optional<std::string>> optional_string(std::size_t index) const;

private:
    const Json* m_record = nullptr;
    std::vector<std::string_view> m_keys;
    std::vector<const Json*> m_values;
};

namespace detail {

// Makes the messages above place values of `document` while it lives; one per thread at
// a time, innermost wins.
class PlacedMessages {
public:
    explicit PlacedMessages(const JsonDocument& document);
    ~PlacedMessages();
    PlacedMessages(const PlacedMessages&) = delete;
    PlacedMessages& operator=(const PlacedMessages&) = delete;

private:
    const JsonDocument* m_outer;
};

}  // namespace detail

// Parses `text` strictly and decodes its value with `decode` (for example a record's
// from_json), whose messages then name where the offending value lies:
// "missing field `sidecars` at line 1 column 18". Syntax errors come back unchanged.
template <class Decode>
[[nodiscard]] std::invoke_result_t<Decode, const Json&> decode_json_text(std::string_view text, Decode&& decode) {
    auto document = parse_json_document(text);
    if (!document) return std::unexpected(std::move(document.error()));
    detail::PlacedMessages placed(*document);
    return decode(document->value());
}

}  // namespace base
