#include "notch/notch.hpp"

#include <cmath>
#include <charconv>

namespace notch {

namespace {

// Floats as their shortest round-trip form in plain notation, whole numbers with ".0".
std::string number(double value) {
    char buffer[400];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    std::string text(buffer, result.ptr);
    if (std::isfinite(value) && text.find('.') == std::string::npos) text += ".0";
    return text;
}

}  // namespace

NotchGeometry fallback_geometry() {
    NotchGeometry g;
    g.has_physical_notch = false;
    g.notch_width = 140;
    g.notch_height = 32;
    g.screen_width = 1440;
    g.screen_height = 900;
    g.screen_left_x = 0;
    g.screen_top_y = 900;
    g.revision = 0;
    return g;
}

std::string debug_string(const NotchGeometry& g) {
    return std::string("NotchGeometry { has_physical_notch: ") + (g.has_physical_notch ? "true" : "false") +
           ", notch_width: " + number(g.notch_width) + ", notch_height: " + number(g.notch_height) +
           ", screen_width: " + number(g.screen_width) + ", screen_height: " + number(g.screen_height) +
           ", screen_left_x: " + number(g.screen_left_x) + ", screen_top_y: " + number(g.screen_top_y) +
           ", revision: " + std::to_string(g.revision) + " }";
}

namespace macos {
std::optional<NotchGeometry> detect_geometry() { return std::nullopt; }
}  // namespace macos

}  // namespace notch
