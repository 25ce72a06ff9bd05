/*
 * Converts a window's geometry to and from JSON. Reading opens the value as a record of four named
 * fields, takes each by its index through a range-checked integer reader and stops at the first
 * error, so a Geometry comes out whole or not at all. Writing sets the same four names in the same
 * order.
 */
#include "workbench/geometry.hpp"

#include <limits>

namespace workbench {

namespace {

// An integer of the field's type; floating-point numbers, even whole ones, are refused.
template <class T>
base::Decoded<T> read_integer(const base::Json& value, std::string_view type_name) {
    const auto out_of_range = [&] {
        return std::unexpected("invalid value: " + base::describe_json(value) + ", expected " + std::string(type_name));
    };
    // Tested first because is_number_integer is also true for unsigned numbers. The comparison is
    // made in 64 bits, before narrowing: 4294967296 is refused for a u32 instead of becoming 0.
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return out_of_range();
        return static_cast<T>(number);
    }
    // Negative numbers arrive here. For a u32 the lower limit is 0, so -1 is refused and never
    // wraps to 4294967295.
    if (value.is_number_integer()) {
        const auto number = value.get<std::int64_t>();
        if (number < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
            number > static_cast<std::int64_t>(std::numeric_limits<T>::max())) {
            return out_of_range();
        }
        return static_cast<T>(number);
    }
    return std::unexpected(base::invalid_type(value, type_name));
}

template <class T>
base::Decoded<T> read_field(const base::RecordFields& fields, std::size_t index, std::string_view type_name) {
    auto value = fields.required(index);
    if (!value) return std::unexpected(value.error());
    return read_integer<T>(**value, type_name);
}

}  // namespace

base::Json to_json(const Geometry& geometry) {
    base::Json json = base::Json::object();
    json["x"] = geometry.x;
    json["y"] = geometry.y;
    json["width"] = geometry.width;
    json["height"] = geometry.height;
    return json;
}

base::Decoded<Geometry> Geometry::from_json(const base::Json& value) { return geometry_from_json(value); }

base::Decoded<Geometry> geometry_from_json(const base::Json& value) {
    // The order of this list fixes the indexes 0 to 3 used below; change both together.
    auto fields = base::RecordFields::open(value, "struct Geometry", {"x", "y", "width", "height"});
    if (!fields) return std::unexpected(fields.error());
    auto x = read_field<std::int32_t>(*fields, 0, "i32");
    if (!x) return std::unexpected(x.error());
    auto y = read_field<std::int32_t>(*fields, 1, "i32");
    if (!y) return std::unexpected(y.error());
    auto width = read_field<std::uint32_t>(*fields, 2, "u32");
    if (!width) return std::unexpected(width.error());
    auto height = read_field<std::uint32_t>(*fields, 3, "u32");
    if (!height) return std::unexpected(height.error());
    return Geometry{*x, *y, *width, *height};
}

}  // namespace workbench
