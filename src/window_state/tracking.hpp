#pragma once
// Keeps the stored placements current while the application runs: window events mark a
// window as changed, a debounce thread waits until it has been still for 250 ms, and the
// placement is then captured on the main thread and written when it differs.

#include <expected>
#include <optional>
#include <string>

#include "shell/shell.hpp"
#include "window_state/store.hpp"

namespace window_state {

// The window's placement now, falling back to `previous` where the window cannot tell
// (minimized, maximized, in full screen, on no monitor). Fails with the shell's error.
// Main thread.
[[nodiscard]] std::expected<Placement, std::string> capture(const shell::App& app, const shell::Window& window,
                                                            const Placement& previous);

// The identity of `monitor`: 32 lowercase hexadecimal digits, or nothing when no display
// lies within 1 point of it or the display has no identity. Nothing off the main thread.
std::optional<std::string> display_id(const shell::App& app, const shell::Monitor& monitor);

// Forced only by save_all: it stores even after the store began closing.
enum class SampleMode { Regular, Forced };
// Captures the window and stores and writes the placement when it changed. True means
// "try again later" (a restored state is still settling). Main thread.
bool sample(const shell::App& app, const shell::Window& window, SampleMode mode);

// Notes a change of the window and makes sure a debounce thread runs for it. Any thread.
void schedule(const shell::App& app, const shell::Window& window);

// The core hands every window event here first. Main thread.
void on_event(const shell::App& app, const shell::Window& window, const shell::WindowEvent& event);

// Captures every placed window and returns when that is done; a final save also stops
// every later capture. Any thread: off the main thread it waits for the main thread.
enum class SaveMode { Regular, Final };
void save_all(const shell::App& app, SaveMode mode);

}  // namespace window_state
