#include "shell/invoke_text.hpp"

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "shell/types.hpp"

namespace shell {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Reads the bodies that byte-carrying commands send: one object whose members are plain
// strings, except the byte member, an array of whole numbers 0 to 255. It gives up (and
// the strict reader reads the text instead) at anything else: escapes and characters
// outside printable ASCII in strings, other kinds of values, numbers written another way
// ("07", "1.0", "-0", "1e2"), a key given twice, stray bytes. So whatever it reads, the
// strict reader reads the same, and every refusal keeps the strict reader's message.
class ByteBodyReader {
public:
    ByteBodyReader(std::string_view text, std::string_view byte_key)
        : m_at(text.data()), m_end(text.data() + text.size()), m_byte_key(byte_key) {}

    std::optional<Json> read() {
        Json object = Json::object();
        skip_space();
        if (!take('{')) return std::nullopt;
        skip_space();
        if (!take('}')) {
            do {
                skip_space();
                // The bodies it is for have two or three members; many members are left
                // to the strict reader, whose search for repeated keys scales.
                if (object.size() == max_members || !member(object)) return std::nullopt;
                skip_space();
            } while (take(','));
            if (!take('}')) return std::nullopt;
        }
        skip_space();
        if (m_at != m_end) return std::nullopt;
        return object;
    }

private:
    static constexpr std::size_t max_members = 16;

    bool member(Json& object) {
        std::string_view key;
        if (!string(key)) return false;
        for (const auto& [known, value] : object.items()) {
            if (known == key) return false;
        }
        skip_space();
        if (!take(':')) return false;
        skip_space();
        if (key == m_byte_key) {
            std::vector<std::uint8_t> bytes;
            if (!byte_array(bytes)) return false;
            base::append_new_member(object, std::string(key), Json::binary(std::move(bytes)));
            return true;
        }
        std::string_view text;
        if (!string(text)) return false;
        base::append_new_member(object, std::string(key), Json(std::string(text)));
        return true;
    }

    bool string(std::string_view& out) {
        if (!take('"')) return false;
        const char* start = m_at;
        while (m_at != m_end && *m_at != '"') {
            const auto c = static_cast<unsigned char>(*m_at);
            if (c < 0x20 || c > 0x7e || c == '\\') return false;
            ++m_at;
        }
        if (m_at == m_end) return false;
        out = std::string_view(start, static_cast<std::size_t>(m_at - start));
        ++m_at;
        return true;
    }

    // Written out for the common text, numbers separated by bare commas: a chunk is tens
    // of thousands of them.
    bool byte_array(std::vector<std::uint8_t>& bytes) {
        if (!take('[')) return false;
        skip_space();
        if (take(']')) return true;
        // Each number takes at least two characters with its separator.
        bytes.resize(static_cast<std::size_t>(m_end - m_at) / 2 + 1);
        std::uint8_t* out = bytes.data();
        const char* at = m_at;
        const char* const end = m_end;
        while (true) {
            // One to three digits without a leading zero, at most 255.
            if (at == end || !is_digit(*at)) return false;
            unsigned value = static_cast<unsigned>(*at++ - '0');
            if (value != 0 && at != end && is_digit(*at)) {
                value = value * 10 + static_cast<unsigned>(*at++ - '0');
                if (at != end && is_digit(*at)) value = value * 10 + static_cast<unsigned>(*at++ - '0');
            }
            if (value > 255 || at == end) return false;
            *out++ = static_cast<std::uint8_t>(value);
            if (*at == ',' && at + 1 != end && is_digit(at[1])) {
                ++at;
                continue;
            }
            // Anything but a bare comma before the next number: a fourth digit or the rest
            // of another kind of number is refused here, blanks and the end are read the
            // slow way.
            if (is_digit(*at) || *at == '.' || *at == 'e' || *at == 'E') return false;
            m_at = at;
            skip_space();
            if (take(']')) break;
            if (!take(',')) return false;
            skip_space();
            at = m_at;
        }
        bytes.resize(static_cast<std::size_t>(out - bytes.data()));
        return true;
    }

    static bool is_digit(char c) { return c >= '0' && c <= '9'; }

    bool take(char c) {
        if (m_at == m_end || *m_at != c) return false;
        ++m_at;
        return true;
    }

    void skip_space() {
        while (m_at != m_end && is_space(*m_at)) ++m_at;
    }

    const char* m_at;
    const char* m_end;
    std::string_view m_byte_key;
};

// The member `byte_key` of what the strict reader gave, as a binary value when it is an
// array of whole numbers 0 to 255 as the reader stores them (unsigned).
void bytes_to_binary(Json& arguments, std::string_view byte_key) {
    if (!arguments.is_object()) return;
    const auto found = arguments.find(byte_key);
    if (found == arguments.end() || !found->is_array()) return;
    std::vector<std::uint8_t> bytes;
    bytes.reserve(found->size());
    for (const Json& element : *found) {
        if (!element.is_number_unsigned() || element.get<std::uint64_t>() > 255) return;
        bytes.push_back(static_cast<std::uint8_t>(element.get<std::uint64_t>()));
    }
    *found = Json::binary(std::move(bytes));
}

bool has_binary(const Json& value) {
    if (value.is_binary()) return true;
    if (!value.is_structured()) return false;
    for (const Json& inner : value) {
        if (has_binary(inner)) return true;
    }
    return false;
}

// "0," to "255,", each padded to four characters, with its length.
struct ByteTexts {
    ByteTexts() {
        for (unsigned value = 0; value < 256; ++value) {
            const std::string text = std::to_string(value) + ",";
            for (std::size_t i = 0; i < text.size(); ++i) texts[value][i] = text[i];
            lengths[value] = static_cast<std::uint8_t>(text.size());
        }
    }
    std::array<std::array<char, 4>, 256> texts{};
    std::array<std::uint8_t, 256> lengths{};
};

std::string byte_array_text(const std::vector<std::uint8_t>& bytes) {
    if (bytes.empty()) return "[]";
    static const ByteTexts table;
    std::string out;
    // "[" and at most three digits and a separator per byte; every byte's four characters
    // are copied whole, and the next one's overwrite what its own text does not use.
    out.resize_and_overwrite(bytes.size() * 4 + 1, [&](char* at, std::size_t) {
        char* const start = at;
        *at++ = '[';
        for (const std::uint8_t byte : bytes) {
            std::memcpy(at, table.texts[byte].data(), 4);
            at += table.lengths[byte];
        }
        at[-1] = ']';
        return static_cast<std::size_t>(at - start);
    });
    return out;
}

}  // namespace

std::expected<Json, std::string> read_arguments(std::string_view text, std::string_view byte_key) {
    if (!byte_key.empty()) {
        if (auto read = ByteBodyReader(text, byte_key).read()) return std::move(*read);
    }
    auto parsed = base::parse_json_strict(text.empty() ? std::string_view("{}") : text);
    if (!parsed) return std::unexpected("the arguments are not JSON: " + parsed.error());
    if (!byte_key.empty()) bytes_to_binary(*parsed, byte_key);
    return std::move(*parsed);
}

Json page_value(Json value) {
    if (value.is_binary()) {
        const auto& bytes = value.get_binary();
        Json array = Json::array();
        auto& elements = array.get_ref<Json::array_t&>();
        elements.reserve(bytes.size());
        for (const std::uint8_t byte : bytes) elements.emplace_back(static_cast<std::uint64_t>(byte));
        return array;
    }
    if (value.is_structured()) {
        for (Json& inner : value) {
            if (has_binary(inner)) inner = page_value(std::move(inner));
        }
    }
    return value;
}

std::string reply_text(const Json& value) {
    if (value.is_binary()) return byte_array_text(value.get_binary());
    if (has_binary(value)) return base::to_json_compact(page_value(value));
    return base::to_json_compact(value);
}

}  // namespace shell
