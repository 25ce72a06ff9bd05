#pragma once
// Decoding JSON values into records, with the reader's messages that reach the page
// or follow "failed to parse <path>: ". Values are read from an already parsed
// document, so the messages name no position.

#include <cstddef>
#include <expected>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace base {

template <class T>
using Decoded = std::expected<T, std::string>;

// What a value is, for messages: "null", "boolean `true`", "integer `7`",
// "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string describe_json(const Json& value);

// "invalid type: <what was found>, expected <expected>".
std::string invalid_type(const Json& found, std::string_view expected);

// "unknown variant `<name>`, expected one of `a`, `b`, `c`".
std::string unknown_variant(std::string_view name, std::initializer_list<std::string_view> variants);

Decoded<std::string> read_string(const Json& value);

// A record given either as an object (keys it does not name are ignored) or as an array
// holding every field's value in declared order (optional fields as null).
class RecordFields {
public:
    // `what` names the record in messages ("struct PairedSidecar").
    static Decoded<RecordFields> open(const Json& value, std::string_view what,
                                      std::initializer_list<std::string_view> keys);

    // The value of field `index`; "missing field `<key>`" when it is absent.
    Decoded<const Json*> required(std::size_t index) const;
    Decoded<std::string> required_string(std::size_t index) const;
    // Absent when the field is missing or null.
    Decoded<std::optional<std::string>> optional_string(std::size_t index) const;

private:
    std::vector<std::string_view> m_keys;
    std::vector<const Json*> m_values;
};

}  // namespace base
