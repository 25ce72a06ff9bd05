// links: kelo_window_state kelo_workbench kelo_shell kelo_file_mode kelo_base
// The window placement file's reader on arbitrary bytes: it refuses, or gives placements
// that write back to a text it reads again to the same placements.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "window_state/store.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto placements = window_state::parse(text);
    if (!placements) return 0;
    for (const auto& [label, placement] : *placements) {
        // A number too large for a double reads as infinity, which JSON cannot carry back.
        if (placement.bounds && !std::isfinite(placement.bounds->x + placement.bounds->y + placement.bounds->width +
                                               placement.bounds->height + placement.bounds->frame_width +
                                               placement.bounds->frame_height)) {
            return 0;
        }
    }
    const auto again = window_state::parse(window_state::serialize(*placements));
    if (!again || *again != *placements) std::abort();
    return 0;
}
