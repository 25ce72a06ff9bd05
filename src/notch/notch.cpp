#include "notch/notch.hpp"

#include <charconv>
#include <cmath>

#include "base/log.hpp"
#include "notch/macos/macos.hpp"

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

// A measurement the panel can be placed by: a real screen with a notch inside it.
bool acceptable(const NotchGeometry& g) {
    const auto positive = [](double v) { return std::isfinite(v) && v > 0; };
    return positive(g.screen_width) && positive(g.screen_height) && positive(g.notch_width) &&
           positive(g.notch_height) && std::isfinite(g.screen_left_x) && std::isfinite(g.screen_top_y) &&
           g.notch_width < g.screen_width && g.notch_height < g.screen_height;
}

// Partial transcripts and recovery notices belong to the dictation already on show.
bool keeps_presentation(const base::Json& payload) {
    const auto type = payload.find("type");
    if (type == payload.end() || !type->is_string()) return false;
    const auto& text = type->get_ref<const std::string&>();
    return text == "voice_partial" || text == "voice_recovering";
}

void present(const shell::App& app, base::Json payload) {
    const bool keep = keeps_presentation(payload);
    std::uint64_t id = 0;
    {
        auto state = app.state<NotchState>();
        std::lock_guard lock(state->mutex);
        if (!keep) ++state->runtime.presentation;
        id = state->runtime.presentation;
    }
    payload["presentationId"] = id;
    // A kept presentation leaves a panel the page has hidden hidden: the late partial
    // text only updates the page.
    if (!keep) {
        refresh_geometry_and_frame(app);
        if (auto window = app.get_window("notch")) {
            if (auto shown = macos::show(app, *window); !shown) base::log("[notch] show failed: " + shown.error());
        }
    }
    app.emit_to("notch", "notch:update", payload);
}

void dismiss(const shell::App& app, const shell::Window& window, std::uint64_t presentation_id) {
    auto state = app.state<NotchState>();
    // Compared and hidden under the lock, so that no new presentation starts in between.
    std::lock_guard lock(state->mutex);
    if (state->runtime.presentation != presentation_id) return;
    if (auto hidden = macos::hide(app, window); !hidden) base::log("[notch] hide failed: " + hidden.error());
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

base::Json to_json(const NotchGeometry& g) {
    base::Json json = base::Json::object();
    json["has_physical_notch"] = g.has_physical_notch;
    json["notch_width"] = g.notch_width;
    json["notch_height"] = g.notch_height;
    json["screen_width"] = g.screen_width;
    json["screen_height"] = g.screen_height;
    json["screen_left_x"] = g.screen_left_x;
    json["screen_top_y"] = g.screen_top_y;
    json["revision"] = g.revision;
    return json;
}

void refresh_geometry_and_frame(const shell::App& app) {
    const auto window = app.get_window("notch");
    if (!window) return;
    auto state = app.state<NotchState>();
    NotchGeometry current;
    bool changed = false;
    {
        std::lock_guard lock(state->mutex);
        NotchGeometry& stored = state->runtime.geometry;
        if (auto measured = macos::detect_geometry(app); measured && acceptable(*measured)) {
            // A fresh measurement carries no revision: it is compared as if it had the stored one.
            measured->revision = stored.revision;
            if (*measured != stored) {
                ++measured->revision;
                stored = *measured;
                changed = true;
            }
        }
        current = stored;
    }
    if (auto placed = macos::set_frame(app, *window, current); !placed) {
        base::log("[notch] positioning failed: " + placed.error());
    }
    if (!changed) return;
    base::log("[notch] display geometry changed: " + debug_string(current));
    app.emit_to("notch", "notch:geometry", to_json(current));
}

base::Json get_notch_geometry(const shell::App& app) {
    auto state = app.state<NotchState>();
    std::lock_guard lock(state->mutex);
    return to_json(state->runtime.geometry);
}

void update_notch(const shell::App& app, base::Json payload) {
    if (!payload.is_object()) return;
    (void)app.run_on_main_thread([app, payload = std::move(payload)]() mutable { present(app, std::move(payload)); });
}

std::expected<void, std::string> hide_notch_window(const shell::App& app, const shell::Window& window,
                                                   std::uint64_t presentation_id) {
    if (window.label() != "notch") return std::unexpected(std::string("Only the notch can dismiss itself"));
    return app.run_on_main_thread([app, window, presentation_id] { dismiss(app, window, presentation_id); });
}

std::expected<void, std::string> create_notch_window(const shell::App& app, const NotchGeometry& geometry) {
    const auto built = macos::create_panel(app, geometry);
    if (auto window = app.get_window("notch")) {
        // Hidden at once, also when the panel could not be made: a window "notch" left
        // over must not stay on screen. A failed hide changes nothing to report.
        (void)macos::hide(app, *window);
        // Clicks pass through at the shell's level too, not only at the panel's.
        if (auto ignored = window->set_cursor_events(shell::CursorEvents::Ignore); !ignored) return ignored;
    }
    if (!built) return built;
    refresh_geometry_and_frame(app);
    macos::observe_displays(app);
    return {};
}

}  // namespace notch
