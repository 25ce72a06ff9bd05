// The chunk a page hands to space_socket_write, from the text of its request to the bytes
// that would be sent: the strict JSON reader, then the table's decoding of "bytes".
// links: kelo_space_sockets kelo_command_table kelo_shell kelo_base
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/json.hpp"
#include "command_table/command_table.hpp"

namespace {

// Aborts, so that libFuzzer keeps the input, when a property does not hold.
void require(bool holds) {
    if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto body = base::parse_json_strict(text);
    if (!body || !body->is_object() || !body->contains("bytes")) return 0;
    const base::Json& value = (*body)["bytes"];
    auto chunk = command_table::Decode<std::vector<std::uint8_t>>::from(value);
    if (!chunk) {
        require(!chunk.error().empty());
        return 0;
    }
    // Accepted only as an array of whole numbers 0 to 255, each kept as it was given.
    require(value.is_array() && value.size() == chunk->size());
    for (std::size_t i = 0; i < chunk->size(); ++i) {
        require(value[i].is_number_integer() && value[i].get<std::int64_t>() == (*chunk)[i]);
    }
    return 0;
}
