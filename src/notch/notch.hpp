#pragma once
// The notch overlay: the measurement of the screen with the camera housing, kept in the
// managed state NotchState and handed to the overlay's page, and the presentations of
// dictation progress in the overlay panel "notch".
//
// Lock order: NotchState's mutex is held while the screen is measured and, when a page
// dismisses its presentation, while the panel is hidden; never while an event is emitted
// or the panel is positioned or shown.

#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>

#include "base/json.hpp"
#include "shell/shell.hpp"

namespace notch {

// Metrics of the screen with the notch (or of the first screen), in points, in the window
// system's global screen space (origin at the bottom-left of the primary screen, y up).
struct NotchGeometry {
    bool has_physical_notch = false;
    double notch_width = 0;
    double notch_height = 0;
    double screen_width = 0;
    double screen_height = 0;
    double screen_left_x = 0;
    double screen_top_y = 0;  // frame origin y plus frame height
    // Accepted changes since start; 0 in every fresh measurement.
    std::uint64_t revision = 0;

    bool operator==(const NotchGeometry&) const = default;
};

// Used when no screen is found: a 1440 x 900 screen with a 140 x 32 notch area.
NotchGeometry fallback_geometry();

// "NotchGeometry { has_physical_notch: false, notch_width: 140.0, ... revision: 0 }".
std::string debug_string(const NotchGeometry& geometry);

// The eight snake_case keys in field order; whole lengths keep their fractional part
// (1440.0), the revision is an integer.
base::Json to_json(const NotchGeometry& geometry);

// What the overlay shows and where: the current presentation and the measurement.
struct NotchRuntime {
    // Raised by 1 for each payload that starts a new presentation; 0 at set-up.
    std::uint64_t presentation = 0;
    NotchGeometry geometry;
};

// The managed state of the overlay, registered by the set-up; one per application.
struct NotchState {
    std::mutex mutex;
    NotchRuntime runtime;  // guarded by mutex
};

// Measures again and, when the measurement is acceptable and differs from the stored
// one, stores it with the next revision; then positions the panel from the stored
// geometry, and after a change logs it and emits "notch:geometry" to "notch". Main
// thread; does nothing without the window "notch".
void refresh_geometry_and_frame(const shell::App& app);

// Command get_notch_geometry: a copy of the stored geometry. Any window may ask.
base::Json get_notch_geometry(const shell::App& app);

// Sends a payload of the voice input (a JSON object with "type") to the overlay: numbers
// it into the current or a new presentation, shows the panel for a new one, and emits it
// with "presentationId" as "notch:update" to "notch". Any thread: the work is posted to
// the main thread (run at once when called there); a payload whose post fails, or that
// is not an object, is dropped.
void update_notch(const shell::App& app, base::Json payload);

// Command hide_notch_window: the page of "notch" dismisses the presentation
// `presentation_id`. The panel is hidden only while that presentation is the current
// one. Refused with "Only the notch can dismiss itself" from any other window, and with
// the shell's error when the hiding cannot be posted to the main thread.
[[nodiscard]] std::expected<void, std::string> hide_notch_window(const shell::App& app, const shell::Window& window,
                                                                 std::uint64_t presentation_id);

// Builds the hidden overlay panel "notch" sized for `geometry`, lets clicks pass through
// it, then positions it from NotchState and starts the display observers. Main thread,
// once, after NotchState is registered. Fails with the panel's build error or the
// shell's; then nothing is positioned or observed.
[[nodiscard]] std::expected<void, std::string> create_notch_window(const shell::App& app,
                                                                   const NotchGeometry& geometry);

}  // namespace notch
