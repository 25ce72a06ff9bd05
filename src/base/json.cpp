#include "base/json.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <optional>
#include <utility>

#include "base/text.hpp"

namespace base {

namespace {

constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

// Offsets of a value's first and last character, one entry per value in document order.
using Spans = std::vector<std::pair<std::size_t, std::size_t>>;

// A character iterator that remembers the offset of the last character the parser
// read, so errors found in the SAX callbacks can name a position.
class TrackingIterator {
public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    TrackingIterator() = default;
    TrackingIterator(const char* at, const char* begin, std::size_t* last)
        : m_at(at), m_begin(begin), m_last(last) {}

    reference operator*() const {
        *m_last = static_cast<std::size_t>(m_at - m_begin);
        return *m_at;
    }
    TrackingIterator& operator++() {
        ++m_at;
        return *this;
    }
    TrackingIterator operator++(int) {
        auto copy = *this;
        ++m_at;
        return copy;
    }
    bool operator==(const TrackingIterator& other) const { return m_at == other.m_at; }

private:
    const char* m_at = nullptr;
    const char* m_begin = nullptr;
    std::size_t* m_last = nullptr;
};

std::string position_suffix(std::size_t line, std::size_t column) {
    return " at line " + std::to_string(line) + " column " + std::to_string(column);
}

std::string position_suffix(std::string_view text, std::size_t offset) {
    std::size_t line = 1;
    std::size_t column = 1;
    for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    return position_suffix(line, column);
}

// The library's message without its "[json.exception.…] parse error at …: " prefix, and
// with the token it echoes abbreviated.
std::string reader_message(std::string message, const std::string& token) {
    if (message.starts_with("[json.exception.")) {
        message.erase(0, message.find("] ") + 2);
    }
    if (message.starts_with("parse error")) {
        message.erase(0, message.find(": ") + 2);
    }
    constexpr std::string_view value_context = "syntax error while parsing value - ";
    if (message.starts_with(value_context)) message.erase(0, value_context.size());
    const std::string quoted = "'" + token + "'";
    if (const auto at = message.find(quoted); at != std::string::npos) {
        message.replace(at, quoted.size(), "'" + abbreviate(token) + "'");
    }
    return message;
}

bool ends_a_number(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ',' || c == ']' || c == '}'; }

// The members of an object while it is read. The object's own members have const keys,
// so a growing vector of them copies every value whole, nested objects included; these
// move, and the object takes them once, in one step, when it closes.
using Members = std::vector<std::pair<std::string, Json>>;

// The keys of one open object, for finding a repeated key in time linear in the object's
// size. Keys are found by their place in the object's members, so nothing is copied and a
// growing vector of members moves nothing the index holds. The first few keys are
// compared directly; from then on an open-addressing table of places, sized to the object
// at hand, finds them by a hash of the key.
class KeyIndex {
public:
    // Empties the index for a new object; the table keeps its memory, not its size.
    void clear() {
        m_slots.clear();
        m_count = 0;
    }

    // The place of `key` among the members noted so far, if it stands there. Must come
    // before each add().
    std::optional<std::size_t> find(const Members& members, std::string_view key) {
        if (m_count < direct_keys) {
            for (std::size_t place = 0; place < m_count; ++place) {
                if (members[place].first == key) return place;
            }
            return std::nullopt;
        }
        m_hash = fragment(key);
        const std::size_t mask = m_slots.size() - 1;
        for (std::size_t at = m_hash & mask;; at = (at + 1) & mask) {
            const Slot slot = m_slots[at];
            if (slot.place == 0) return std::nullopt;
            if (slot.hash == m_hash && members[slot.place - 1].first == key) return slot.place - 1;
        }
    }

    // Notes the member just appended to `members`, whose key find() was last asked for.
    void add(const Members& members) {
        ++m_count;
        if (m_count < direct_keys) return;
        if (m_count == direct_keys || 2 * m_count > m_slots.size()) return rebuild(members);
        insert(m_count - 1, m_hash);
    }

private:
    static constexpr std::size_t direct_keys = 8;

    // A place of 0 marks an empty slot; places count from 1. The low bits of the hash
    // choose the slot, the rest saves most key comparisons.
    struct Slot {
        std::uint32_t place;
        std::uint32_t hash;
    };

    static std::uint32_t fragment(std::string_view key) {
        return static_cast<std::uint32_t>(std::hash<std::string_view>{}(key));
    }

    // A table about a third full, for all members noted so far; it grows again when half
    // full.
    void rebuild(const Members& members) {
        std::size_t size = 16;
        while (size < 3 * m_count) size *= 2;
        std::vector<std::uint32_t> hashes;
        hashes.reserve(m_count);
        if (m_slots.empty()) {
            for (std::size_t place = 0; place < m_count; ++place) hashes.push_back(fragment(members[place].first));
        } else {
            hashes.resize(m_count);
            for (const Slot slot : m_slots) {
                if (slot.place != 0) hashes[slot.place - 1] = slot.hash;
            }
            hashes[m_count - 1] = m_hash;
        }
        m_slots.assign(size, Slot{0, 0});
        for (std::size_t place = 0; place < m_count; ++place) insert(place, hashes[place]);
    }

    void insert(std::size_t place, std::uint32_t hash) {
        const std::size_t mask = m_slots.size() - 1;
        std::size_t at = hash & mask;
        while (m_slots[at].place != 0) at = (at + 1) & mask;
        m_slots[at] = Slot{static_cast<std::uint32_t>(place + 1), hash};
    }

    std::vector<Slot> m_slots;
    std::size_t m_count = 0;
    std::uint32_t m_hash = 0;  // of the key find() was last asked for
};

// Builds the value from the parser's events. nlohmann's own builder inserts each key
// into the ordered map with a linear search for it, which makes objects with many keys
// quadratic; this one appends members to the map's vector directly and checks for
// duplicates with a key index per open object. It also enforces the nesting limit
// before a level is added, and can note where each value lies.
class StrictBuilder {
public:
    // `spans`, when given, receives each value's first and last offset in document order
    // (a container before its members).
    StrictBuilder(Json& root, std::string_view text, const std::size_t& last, Spans* spans,
                  OuterDuplicateKeys outer_duplicates)
        : m_root(root), m_text(text), m_last(last), m_spans(spans), m_outer_duplicates(outer_duplicates) {}

    bool null() { return scalar(nullptr, m_last); }
    bool boolean(bool value) { return scalar(value, m_last); }
    bool number_integer(Json::number_integer_t value) { return scalar(value, number_end()); }
    bool number_unsigned(Json::number_unsigned_t value) { return scalar(value, number_end()); }
    bool number_float(Json::number_float_t value, const std::string&) { return scalar(value, number_end()); }
    bool string(std::string& value) { return scalar(std::move(value), m_last); }
    // JSON text holds no binary values; the parser's interface asks for the callback.
    bool binary(Json::binary_t& value) { return scalar(Json::binary(std::move(value)), m_last); }

    bool start_object(std::size_t) { return open(Json::value_t::object); }
    bool start_array(std::size_t) { return open(Json::value_t::array); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(std::string& name) {
        Members& members = m_members[m_open_objects - 1];
        KeyIndex& index = m_keys[m_open_objects - 1];
        if (const auto found = index.find(members, name)) {
            if (keeps_later_value()) {
                // The later value of a repeated key takes the place of the first.
                m_member = &members[*found].second;
                *m_member = nullptr;
                return true;
            }
            m_error = "duplicate key `" + abbreviate(name) + "`" + position_suffix(m_text, m_last);
            return false;
        }
        members.emplace_back(std::move(name), nullptr);
        index.add(members);
        m_member = &members.back().second;
        return true;
    }

    bool parse_error(std::size_t position, const std::string& token, const nlohmann::detail::exception& ex) {
        // position counts characters read, so the offending one is at position - 1.
        m_error = reader_message(ex.what(), token) + position_suffix(m_text, position == 0 ? 0 : position - 1);
        return false;
    }

    const std::string& error() const { return m_error; }

private:
    struct Open {
        Json* node;
        std::size_t span;
    };

    // Whether the innermost open object keeps the later value of a repeated key.
    bool keeps_later_value() const {
        switch (m_outer_duplicates) {
            case OuterDuplicateKeys::Refuse: return false;
            case OuterDuplicateKeys::KeepLater: return m_open.size() == 1;
            case OuterDuplicateKeys::KeepLaterAtAnyDepth: return true;
        }
        return false;
    }

    // A number is known only once the parser has read the character after it, except at
    // the end of the text.
    std::size_t number_end() const {
        return m_last > 0 && ends_a_number(m_text[m_last]) ? m_last - 1 : m_last;
    }

    // Places a new value where the parser is: the root, the next element of the open
    // array, or the member whose key came last.
    Json* place(Json&& value) {
        if (m_open.empty()) {
            m_root = std::move(value);
            return &m_root;
        }
        Json& parent = *m_open.back().node;
        if (parent.is_array()) {
            auto& elements = parent.get_ref<Json::array_t&>();
            elements.push_back(std::move(value));
            return &elements.back();
        }
        *m_member = std::move(value);
        return m_member;
    }

    bool scalar(Json&& value, std::size_t last) {
        place(std::move(value));
        if (m_spans != nullptr) m_spans->emplace_back(last, last);
        return true;
    }

    bool open(Json::value_t type) {
        if (m_open.size() == json_nesting_limit) {
            m_error = "recursion limit exceeded" + position_suffix(m_text, m_last);
            return false;
        }
        Json* node = place(Json(type));
        std::size_t span = 0;
        if (m_spans != nullptr) {
            span = m_spans->size();
            m_spans->emplace_back(m_last, m_last);
        }
        // Members of the parent are not added while this container is open, so `node`
        // stays where it is until close().
        m_open.push_back(Open{node, span});
        if (type == Json::value_t::object) {
            // The members and the index of an object that closed are used again, memory
            // and all.
            if (m_open_objects == m_keys.size()) {
                m_keys.emplace_back();
                m_members.emplace_back();
            }
            m_keys[m_open_objects].clear();
            m_members[m_open_objects].clear();
            ++m_open_objects;
        }
        return true;
    }

    bool close() {
        if (m_spans != nullptr) (*m_spans)[m_open.back().span].second = m_last;
        Json& node = *m_open.back().node;
        if (node.is_object()) {
            // The map's base vector, filled without the map's search for each key, which
            // the index has already done.
            Members& members = m_members[--m_open_objects];
            Json::object_t::Container& object = node.get_ref<Json::object_t&>();
            object.reserve(members.size());
            for (auto& [key, value] : members) object.emplace_back(std::move(key), std::move(value));
            members.clear();
        }
        m_open.pop_back();
        return true;
    }

    Json& m_root;
    std::string_view m_text;
    const std::size_t& m_last;
    Spans* m_spans;
    std::vector<Open> m_open;
    // The members and the keys of each open object, innermost last, from [0] to
    // [m_open_objects - 1]; those beyond wait to be used again. A member's value stays where
    // it is while an object or array inside it is open, since only then is it written.
    std::vector<Members> m_members;
    std::vector<KeyIndex> m_keys;
    std::size_t m_open_objects = 0;
    Json* m_member = nullptr;
    std::string m_error;
    OuterDuplicateKeys m_outer_duplicates;
};

std::expected<void, std::string> parse_into(Json& root, std::string_view text, Spans* spans,
                                            OuterDuplicateKeys outer_duplicates) {
    // The library skips a byte-order mark silently; a file that starts with one is not
    // plain JSON, so it is refused like any other stray bytes.
    if (text.starts_with(byte_order_mark)) {
        return std::unexpected("unexpected byte-order mark" + position_suffix(1, 1));
    }
    std::size_t last = 0;
    bool parsed = false;
    if (spans == nullptr) {
        // Without spans, positions serve only the messages. A document that is read
        // without fault needs none, so it is read once from plain characters; only one
        // that fails is read again, noting where each character was, for its message.
        StrictBuilder builder(root, text, last, nullptr, outer_duplicates);
        parsed = Json::sax_parse(text.data(), text.data() + text.size(), &builder,
                                 nlohmann::detail::input_format_t::json, true);
        if (!parsed) root = Json();
    }
    if (!parsed) {
        StrictBuilder builder(root, text, last, spans, outer_duplicates);
        TrackingIterator begin(text.data(), text.data(), &last);
        TrackingIterator end(text.data() + text.size(), text.data(), &last);
        if (!Json::sax_parse(begin, end, &builder, nlohmann::detail::input_format_t::json, true)) {
            if (!builder.error().empty()) return std::unexpected(builder.error());
            return std::unexpected("invalid JSON" + position_suffix(text, last));
        }
    }
    // The library's lexer takes a NUL byte for the end of the input, so whatever follows
    // a complete value behind one was never read. JSON has no place for a raw NUL (inside
    // strings it must be escaped, which the lexer checks), so any NUL left is trailing text.
    if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
        return std::unexpected("unexpected NUL byte" + position_suffix(text, nul));
    }
    return {};
}

// Pairs each node with its span: the nodes are visited in the order the builder noted
// the spans. The nesting limit bounds the recursion.
void index_nodes(const Json& node, const Spans& spans, std::size_t& next,
                 std::unordered_map<const Json*, std::pair<std::size_t, std::size_t>>& index) {
    index.emplace(&node, spans[next++]);
    if (node.is_object()) {
        for (const auto& member : node.get_ref<const Json::object_t&>()) index_nodes(member.second, spans, next, index);
    } else if (node.is_array()) {
        for (const auto& element : node.get_ref<const Json::array_t&>()) index_nodes(element, spans, next, index);
    }
}

std::string dump(const Json& value, int indent) {
    return value.dump(indent, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

std::expected<Json, std::string> parse_json_strict(std::string_view text) {
    return parse_json_strict(text, OuterDuplicateKeys::Refuse);
}

std::expected<Json, std::string> parse_json_strict(std::string_view text, OuterDuplicateKeys outer_duplicates) {
    Json root;
    auto parsed = parse_into(root, text, nullptr, outer_duplicates);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    return root;
}

std::expected<JsonDocument, std::string> parse_json_document(std::string_view text) {
    JsonDocument document;
    Spans spans;
    auto parsed = parse_into(*document.m_value, text, &spans, OuterDuplicateKeys::Refuse);
    if (!parsed) return std::unexpected(std::move(parsed.error()));

    document.m_spans.reserve(spans.size());
    std::size_t next = 0;
    index_nodes(*document.m_value, spans, next, document.m_spans);

    document.m_line_starts.push_back(0);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n') document.m_line_starts.push_back(i + 1);
    }
    return document;
}

std::string JsonDocument::position_suffix(const Json& node, JsonEdge edge) const {
    const auto found = m_spans.find(&node);
    if (found == m_spans.end()) return "";
    const std::size_t offset = edge == JsonEdge::First ? found->second.first : found->second.second;
    const auto line = std::upper_bound(m_line_starts.begin(), m_line_starts.end(), offset) - 1;
    return base::position_suffix(static_cast<std::size_t>(line - m_line_starts.begin()) + 1, offset - *line + 1);
}

void reserve_members(Json& object, std::size_t count) { object.get_ref<Json::object_t&>().reserve(count); }

void append_new_member(Json& object, std::string key, Json value) {
    object.get_ref<Json::object_t&>().Container::emplace_back(std::move(key), std::move(value));
}

std::string to_json_compact(const Json& value) { return dump(value, -1); }

std::string to_json_pretty(const Json& value) { return dump(value, 2); }

}  // namespace base
