#pragma once
// JSON reading and writing shared by every module.

#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace base {

// Objects keep their keys in insertion (declaration) order.
using Json = nlohmann::ordered_json;

// How deeply the strict reader lets objects and arrays nest. The writers and every
// decoder recurse once per level, so a deeper document is refused before it is built.
inline constexpr std::size_t json_nesting_limit = 128;

// Parses one JSON document in time linear in the text. Refuses trailing text after the
// value, an object that names one key twice ("duplicate key `k`"), nesting deeper than
// json_nesting_limit ("recursion limit exceeded") and a byte-order mark before the value.
// Error messages end with " at line L column C" (columns count bytes); input they echo
// is abbreviated (base::abbreviate).
[[nodiscard]] std::expected<Json, std::string> parse_json_strict(std::string_view text);

// Which character of a value a position names: the first ('{', '[', the opening quote,
// the first digit) or the last ('}', ']', the closing quote, the last digit).
enum class JsonEdge { First, Last };

// A document read by parse_json_document: its value, and where each value of it lies in
// the text, so that faults found after parsing can be placed as precisely as syntax
// errors. Positions are kept by node address; the nodes do not move as long as the
// document lives and is not changed (moving the document keeps them).
class JsonDocument {
public:
    const Json& value() const { return *m_value; }

    // " at line L column C" for the given edge of `node`, or "" when `node` is not a
    // value of this document.
    std::string position_suffix(const Json& node, JsonEdge edge) const;

private:
    friend std::expected<JsonDocument, std::string> parse_json_document(std::string_view text);

    std::unique_ptr<Json> m_value = std::make_unique<Json>();
    // Offsets of each value's first and last character.
    std::unordered_map<const Json*, std::pair<std::size_t, std::size_t>> m_spans;
    // Offset of the first byte of each line, for turning offsets into lines and columns.
    std::vector<std::size_t> m_line_starts;
};

// parse_json_strict, keeping the positions of the values.
[[nodiscard]] std::expected<JsonDocument, std::string> parse_json_document(std::string_view text);

// How a document whose objects name one key twice is read: refused like any other
// repeated key; the later value kept in the outermost object, with objects nested inside
// still refused when they repeat a key (KeepLater); or the later value kept in every
// object, as ordinary JSON readers do (KeepLaterAtAnyDepth). The later value takes the
// place of the first. Nesting, byte-order marks and trailing text are refused alike.
enum class OuterDuplicateKeys { Refuse, KeepLater, KeepLaterAtAnyDepth };
[[nodiscard]] std::expected<Json, std::string> parse_json_strict(std::string_view text,
                                                               OuterDuplicateKeys outer_duplicates);

// Makes room in `object` (which must be an object) for `count` members in all. Without
// it, an object that grows member by member copies every value it holds, whole, each
// time its storage grows: the members' keys are const, so they cannot be moved.
void reserve_members(Json& object, std::size_t count);

// Adds the member `key` at the end of `object` (which must be an object) without
// looking for an earlier member of that name: an ordered object's own insertion searches
// its members one by one, which makes building a large object quadratic. The caller
// guarantees that `key` is not yet a member, for instance because the keys come from a map.
void append_new_member(Json& object, std::string key, Json value);

// Compact output: no spaces. Whole floating-point numbers keep ".0" (1180.0).
// Invalid UTF-8 in strings is written as U+FFFD.
std::string to_json_compact(const Json& value);

// Two-space indentation, "key": value, no newline after the closing brace.
std::string to_json_pretty(const Json& value);

}  // namespace base
