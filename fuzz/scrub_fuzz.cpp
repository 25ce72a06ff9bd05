// links: kelo_telemetry kelo_base
//
// Feeds arbitrary bytes to the scrubber, once as a text and once as the strings of
// a small JSON value. Scrubbing must never crash, its output must be valid UTF-8
// whatever the input was, and a string scrubbed inside a JSON value must come out
// exactly as the same text scrubbed on its own.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/text.hpp"
#include "telemetry/scrub.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);

    const std::string scrubbed = telemetry::scrub_string(input);
    if (!base::is_valid_utf8(scrubbed)) std::abort();

    base::Json value = base::Json::object();
    value["text"] = input;
    value["list"] = base::Json::array({input, 7, nullptr, base::Json::object({{"deep", input}})});
    telemetry::scrub_value(value);
    if (value["text"] != scrubbed || value["list"][0] != scrubbed || value["list"][3]["deep"] != scrubbed) {
        std::abort();
    }
    return 0;
}
