#pragma once
// Puts a window back where the store last saw it: on the display of its saved screen,
// fitted into that display's work area, and afterwards maximized or queued for full
// screen as it was saved.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "shell/shell.hpp"
#include "window_state/store.hpp"

namespace window_state {

// Restores `window` ("main", a workbench or a remote window; any other label succeeds
// at once and changes nothing). Records the resolved placement and a new tracked
// instance of the window, writes the file, moves and sizes the window, and posts the
// follow-up that maximizes it, queues its return to full screen and schedules its first
// capture: that runs on a later turn of the main loop, after the caller has shown the
// window. Fails with the shell's error; after a failure past the recording, no
// follow-up runs. Main thread only ("fullscreen observer requires main thread").
[[nodiscard]] std::expected<void, std::string> restore(const shell::App& app, const shell::Window& window);

// The displays that belong to `screen`, in list order: by identity when the screen has
// one, else by name, else none.
std::vector<Display> matching_displays(const std::vector<Display>& displays, const Screen& screen);

// The display a placement returns to: among the matching displays the one at the saved
// position, else the first of them; the first display when the placement has no screen
// or none matches; nothing when there is no display.
std::optional<Display> choose_display(const std::vector<Display>& displays, const std::optional<Screen>& screen);

// A window's position and content size in logical points on its display.
struct Fitted {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool operator==(const Fitted&) const = default;
};

// `bounds` fitted into the display's work area: a content size of at least 600 x 400 that
// otherwise fits together with its frame, and an outer position inside the work area,
// rounded to whole physical pixels.
Fitted fit_into_work_area(const Display& display, const Bounds& bounds);

// Rounds halves away from zero and saturates at the signed 32-bit limits; not a number
// gives 0.
std::int32_t round_to_pixel(double value);

}  // namespace window_state
