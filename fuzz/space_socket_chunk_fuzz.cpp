// The chunk a page hands to space_socket_write, from the text of its request to the bytes
// that would be sent, and the bytes of a read back to the reply's text. The bridge reads
// the "bytes" member straight into bytes (shell::read_arguments); the strict JSON reader
// with the table's decoding is the path it stands in for, and the two must agree on every
// input: the same value, the same bytes, or the same refusal, byte for byte.
// links: kelo_space_sockets kelo_command_table kelo_shell kelo_base
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "command_table/command_table.hpp"
#include "shell/invoke_text.hpp"

namespace {

using base::Json;
using Chunk = command_table::Decode<std::vector<std::uint8_t>>;

// Aborts, so that libFuzzer keeps the input, when a property does not hold.
void require(bool holds) {
    if (!holds) std::abort();
}

// The reply of a read holding `bytes`, against the JSON writer's text for their array.
void check_reply(const std::vector<std::uint8_t>& bytes) {
    const std::string text = shell::reply_text(Json::binary(bytes));
    Json array = Json::array();
    for (const std::uint8_t byte : bytes) array.push_back(byte);
    require(text == base::to_json_compact(array));
    // A page that writes back what it read sends the same bytes.
    auto again = shell::read_arguments(R"({"bytes":)" + text + "}", "bytes");
    require(again.has_value() && (*again)["bytes"].is_binary() &&
            static_cast<const std::vector<std::uint8_t>&>((*again)["bytes"].get_binary()) == bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    check_reply(std::vector<std::uint8_t>(data, data + std::min<std::size_t>(size, 4096)));

    // The bridge reads an empty body as an empty object; everything else as the reader does.
    auto body = base::parse_json_strict(text.empty() ? std::string_view("{}") : text);
    auto read = shell::read_arguments(text, "bytes");
    if (!body) {
        require(!read && read.error() == "the arguments are not JSON: " + body.error());
        return 0;
    }
    require(read.has_value() && shell::page_value(*read) == *body);
    if (!body->is_object() || !body->contains("bytes")) return 0;

    const Json& value = (*body)["bytes"];
    auto chunk = Chunk::from(value);
    auto read_chunk = Chunk::from((*read)["bytes"]);
    require(chunk.has_value() == read_chunk.has_value());
    if (!chunk) {
        require(!chunk.error().empty() && chunk.error() == read_chunk.error());
        return 0;
    }
    require(*chunk == *read_chunk);
    // Accepted only as an array of whole numbers 0 to 255, each kept as it was given.
    require(value.is_array() && value.size() == chunk->size());
    for (std::size_t i = 0; i < chunk->size(); ++i) {
        require(value[i].is_number_integer() && value[i].get<std::int64_t>() == (*chunk)[i]);
    }
    return 0;
}
