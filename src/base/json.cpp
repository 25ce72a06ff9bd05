#include "base/json.hpp"

#include <cstddef>
#include <iterator>
#include <set>
#include <vector>

namespace base {

namespace {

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
    return " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// The library's message without its "[json.exception...] parse error at ...: " prefix.
std::string short_message(const std::string& what) {
    const auto colon = what.find(": ");
    std::string rest = colon == std::string::npos ? what : what.substr(colon + 2);
    if (rest.starts_with("syntax error while parsing value - ")) {
        rest.erase(0, std::string_view("syntax error while parsing value - ").size());
    }
    return rest;
}

class StrictSax {
public:
    StrictSax(Json& root, std::string_view text, const std::size_t& last, OuterDuplicateKeys outer_duplicates)
        : m_dom(root, false), m_text(text), m_last(last), m_outer_duplicates(outer_duplicates) {}

    bool null() { return m_dom.null(); }
    bool boolean(bool v) { return m_dom.boolean(v); }
    bool number_integer(Json::number_integer_t v) { return m_dom.number_integer(v); }
    bool number_unsigned(Json::number_unsigned_t v) { return m_dom.number_unsigned(v); }
    bool number_float(Json::number_float_t v, const std::string& s) { return m_dom.number_float(v, s); }
    bool string(std::string& v) { return m_dom.string(v); }
    bool binary(Json::binary_t& v) { return m_dom.binary(v); }
    bool start_object(std::size_t n) {
        m_keys.emplace_back();
        return m_dom.start_object(n);
    }
    bool key(std::string& k) {
        const bool outermost = m_keys.size() == 1;
        if (!m_keys.back().insert(k).second && !(outermost && m_outer_duplicates == OuterDuplicateKeys::KeepLater)) {
            m_error = "duplicate key `" + k + "`" + position_suffix(m_text, m_last);
            return false;
        }
        return m_dom.key(k);
    }
    bool end_object() {
        m_keys.pop_back();
        return m_dom.end_object();
    }
    bool start_array(std::size_t n) { return m_dom.start_array(n); }
    bool end_array() { return m_dom.end_array(); }
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
        // position counts characters read, so the offending one is at position - 1.
        m_error = short_message(ex.what()) + position_suffix(m_text, position == 0 ? 0 : position - 1);
        return false;
    }

    const std::string& error() const { return m_error; }

private:
    nlohmann::detail::json_sax_dom_parser<Json> m_dom;
    std::vector<std::set<std::string>> m_keys;
    std::string m_error;
    std::string_view m_text;
    const std::size_t& m_last;
    OuterDuplicateKeys m_outer_duplicates;
};

std::string dump(const Json& value, int indent) {
    return value.dump(indent, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

std::expected<Json, std::string> parse_json_strict(std::string_view text) {
    return parse_json_strict(text, OuterDuplicateKeys::Refuse);
}

std::expected<Json, std::string> parse_json_strict(std::string_view text, OuterDuplicateKeys outer_duplicates) {
    Json root;
    std::size_t last = 0;
    StrictSax sax(root, text, last, outer_duplicates);
    TrackingIterator begin(text.data(), text.data(), &last);
    TrackingIterator end(text.data() + text.size(), text.data(), &last);
    const bool ok = Json::sax_parse(begin, end, &sax, nlohmann::detail::input_format_t::json, true);
    if (!ok) {
        if (!sax.error().empty()) return std::unexpected(sax.error());
        return std::unexpected("invalid JSON" + position_suffix(text, last));
    }
    return root;
}

std::string to_json_compact(const Json& value) { return dump(value, -1); }

std::string to_json_pretty(const Json& value) { return dump(value, 2); }

}  // namespace base
