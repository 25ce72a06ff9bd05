#pragma once
// JSON reading and writing shared by every module.

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace base {

// Objects keep their keys in insertion (declaration) order.
using Json = nlohmann::ordered_json;

// Parses one JSON document. Refuses trailing text after the value and an object
// that names one key twice. Error messages end with " at line L column C".
std::expected<Json, std::string> parse_json_strict(std::string_view text);

// How a document whose outermost object names one key twice is read: refused like any
// other repeated key, or the later value is kept. Objects nested inside are always
// refused when they repeat a key.
enum class OuterDuplicateKeys { Refuse, KeepLater };
std::expected<Json, std::string> parse_json_strict(std::string_view text, OuterDuplicateKeys outer_duplicates);

// Compact output: no spaces. Whole floating-point numbers keep ".0" (1180.0).
// Invalid UTF-8 in strings is written as U+FFFD.
std::string to_json_compact(const Json& value);

// Two-space indentation, "key": value, no newline after the closing brace.
std::string to_json_pretty(const Json& value);

}  // namespace base
