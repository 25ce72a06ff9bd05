#pragma once
// The outer position and inner size of a window in logical units: the value of the
// window session file and the geometry a page may pass when it opens a workbench window.

#include <cstdint>

#include "base/json_read.hpp"

namespace workbench {

struct Geometry {
    std::int32_t x = 0;       // left edge of the outer frame
    std::int32_t y = 0;       // top edge of the outer frame
    std::uint32_t width = 0;  // of the inner (content) area
    std::uint32_t height = 0;

    // As geometry_from_json, for the command table.
    [[nodiscard]] static base::Decoded<Geometry> from_json(const base::Json& value);
    bool operator==(const Geometry&) const = default;
};

// {"x":..,"y":..,"width":..,"height":..}, in this order.
base::Json to_json(const Geometry& geometry);

// The object form (all four members required, others ignored) or an array of exactly
// four integers in the order x, y, width, height. A value that is not an integer or
// does not fit its field is an error, with the reader's message.
[[nodiscard]] base::Decoded<Geometry> geometry_from_json(const base::Json& value);

}  // namespace workbench
