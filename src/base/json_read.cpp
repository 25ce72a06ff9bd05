/*
 * Reads strings and record fields out of parsed JSON values and words the messages for values that
 * do not fit. Failures come back as the error side of Decoded and are passed up unchanged. The
 * messages take their position from a per-thread document pointer, so the decoding functions need
 * not carry the document along. RecordFields::open settles once whether a record is an object or
 * an array; after that its accessors work by index alone.
 */
#include "base/json_read.hpp"

#include "base/text.hpp"

namespace base {

namespace {

// The document whose values the messages of this thread place, if any.
thread_local const JsonDocument* placed_document = nullptr;

std::string position_of(const Json& node, JsonEdge edge) {
    return placed_document == nullptr ? std::string() : placed_document->position_suffix(node, edge);
}

}  // namespace

namespace detail {

// Remembers the document in force before replacing it, so nested instances must end in reverse
// order, as scoped objects do. Only the address is kept: `document` has to outlive this object.
PlacedMessages::PlacedMessages(const JsonDocument& document) : m_outer(placed_document) {
    placed_document = &document;
}

PlacedMessages::~PlacedMessages() { placed_document = m_outer; }

}  // namespace detail

std::string describe_json(const Json& value) {
    switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer `" + value.dump() + "`";
    case Json::value_t::number_float: return "floating point `" + value.dump() + "`";
    case Json::value_t::string:
        // Wrapping the shortened text in a Json lets dump() add the quotes and escapes. The
        // replace handler matters because the default one throws on invalid UTF-8, which would
        // turn an error message into an exception.
        return "string " + Json(abbreviate(value.get_ref<const std::string&>()))
                                .dump(-1, ' ', false, Json::error_handler_t::replace);
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
    }
}

std::string invalid_type(const Json& found, std::string_view expected) {
    return "invalid type: " + describe_json(found) + ", expected " + std::string(expected) +
           position_of(found, found.is_structured() ? JsonEdge::First : JsonEdge::Last);
}

std::string unknown_variant(const Json& found, std::string_view name,
                            std::initializer_list<std::string_view> variants) {
    std::string message = "unknown variant `" + abbreviate(name) + "`, expected one of ";
    bool first = true;
    for (auto variant : variants) {
        if (!first) message += ", ";
        first = false;
        message += "`" + std::string(variant) + "`";
    }
    return message + position_of(found, JsonEdge::Last);
}

std::string missing_field(const Json& object, std::string_view key) {
    return "missing field `" + std::string(key) + "`" + position_of(object, JsonEdge::Last);
}

std::string invalid_length(const Json& array, std::string_view expected) {
    return "invalid length " + std::to_string(array.size()) + ", expected " + std::string(expected) +
           position_of(array, JsonEdge::Last);
}

Decoded<std::string> read_string(const Json& value) {
    if (!value.is_string()) return std::unexpected(invalid_type(value, "a string"));
    return value.get<std::string>();
}

// The result borrows: it holds pointers into `value` and views of the key texts, so both must
// outlive it. The order of `keys` fixes the index that the accessors take.
Decoded<RecordFields> RecordFields::open(const Json& value, std::string_view what,
                                         std::initializer_list<std::string_view> keys) {
    RecordFields fields;
    fields.m_record = &value;
    fields.m_keys.assign(keys.begin(), keys.end());
    if (value.is_object()) {
        for (auto key : keys) {
            auto found = value.find(std::string(key));
            // An absent key still takes a slot, which keeps values aligned with keys: for keys a,
            // b and the object {"b":1} the slots are null and the 1, so index 1 is still b.
            fields.m_values.push_back(found == value.end() ? nullptr : &*found);
        }
        return fields;
    }
    if (value.is_array()) {
        // Elements are matched by place alone, so the count must be exact; two elements for three
        // keys give "invalid length 2".
        if (value.size() != keys.size()) {
            return std::unexpected(invalid_length(
                value, std::string(what) + " with " + std::to_string(keys.size()) + " elements"));
        }
        for (const auto& element : value) fields.m_values.push_back(&element);
        return fields;
    }
    return std::unexpected(invalid_type(value, std::string(what)));
}

Decoded<const Json*> RecordFields::required(std::size_t index) const {
    // The index is not checked and must be below the number of keys. A JSON null counts as present
    // here, so required_string() reports it as an invalid type, not as a missing field.
    if (m_values[index] == nullptr) return std::unexpected(missing_field(*m_record, m_keys[index]));
    return m_values[index];
}

Decoded<std::string> RecordFields::required_string(std::size_t index) const {
    auto value = required(index);
    if (!value) return std::unexpected(value.error());
    return read_string(**value);
}

Decoded<std::optional<std::string>> RecordFields::optional_string(std::size_t index) const {
    const Json* value = m_values[index];
    if (value == nullptr || value->is_null()) return std::optional<std::string>();
    auto text = read_string(*value);
    if (!text) return std::unexpected(text.error());
    return std::optional<std::string>(std::move(*text));
}

}  // namespace base
