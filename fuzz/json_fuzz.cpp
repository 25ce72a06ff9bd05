// The strict JSON reader on arbitrary bytes, and the writers on whatever it accepts.
// links: kelo_base
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <regex>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace {

// Aborts, so that libFuzzer keeps the input, when a property does not hold.
void require(bool holds) {
    if (!holds) std::abort();
}

// Every refusal names its place, and no message grows with the input it echoes.
void check_refusal(const std::string& message) {
    static const std::regex position(R"( at line [1-9][0-9]* column [1-9][0-9]*$)");
    require(std::regex_search(message, position));
    require(message.size() < 512);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    // Keeping the later value of a repeated outermost key, in the place of the first, is
    // what the library's own ordered parse does with every repeated key; and a document
    // without repeated keys reads the same either way.
    auto later = base::parse_json_strict(text, base::OuterDuplicateKeys::KeepLater);
    if (later) {
        const base::Json library = base::Json::parse(text, nullptr, false);
        require(!library.is_discarded() && library == *later);
    }

    auto value = base::parse_json_strict(text);
    if (value) require(later.has_value() && *later == *value);
    auto document = base::parse_json_document(text);
    require(value.has_value() == document.has_value());

    // Keeping the later value of repeated keys only ever takes more: what the strict read
    // takes it reads alike, and what it takes writes out as text without repeats.
    const auto outer = base::parse_json_strict(text, base::OuterDuplicateKeys::KeepLater);
    const auto any_depth = base::parse_json_strict(text, base::OuterDuplicateKeys::KeepLaterAtAnyDepth);
    if (value) require(outer && any_depth && *outer == *value && *any_depth == *value);
    if (outer) require(any_depth && *any_depth == *outer);
    if (!any_depth) check_refusal(any_depth.error());
    if (any_depth) {
        auto again = base::parse_json_strict(base::to_json_compact(*any_depth));
        require(again && *again == *any_depth);
    }

    if (!value) {
        check_refusal(value.error());
        require(value.error() == document.error());
        return 0;
    }

    // Both writers give text the reader takes back to the same value.
    const std::string compact = base::to_json_compact(*value);
    require(compact == base::to_json_compact(document->value()));
    for (const std::string& written : {compact, base::to_json_pretty(*value)}) {
        auto again = base::parse_json_strict(written);
        require(again.has_value());
        require(base::to_json_compact(*again) == compact);
    }
    require(!document->position_suffix(document->value(), base::JsonEdge::Last).empty());
    return 0;
}
