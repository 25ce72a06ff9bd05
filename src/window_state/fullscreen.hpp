#pragma once
// Puts windows whose saved placement is full screen back into full screen, strictly one
// at a time: a worker thread ticks every 250 ms and the main thread takes one step per
// tick. For each window the queue waits until it is ready (visible, and maximized when it
// was saved maximized), asks for full screen, waits for the window system's confirmation,
// and leaves a gap of 250 ms before the next. A window that misses a limit of 5 s keeps
// its saved full-screen flag for the next run.
//
// Every function here runs on the main thread; the worker only sleeps, posts and waits.
// The queue lives in window_state::State, under the store's mutex, which is never held
// while a window is queried or asked to change.

#include <cstdint>
#include <expected>
#include <string>

#include "shell/shell.hpp"
#include "window_state/store.hpp"

namespace window_state::fullscreen {

// Queues window `window` of generation `generation` when its tracked entry is that
// generation and still Pending; starts the worker when none runs. Nothing once closing.
void enqueue(const shell::App& app, const shell::Window& window, std::uint64_t generation);

// Registers the window's confirmation observer for this generation, replacing an earlier
// one of the same label: each entry into full screen marks the window Idle, ends its
// request and schedules a save. Fails with the shell's error when the window is gone.
[[nodiscard]] std::expected<void, std::string> observe(const shell::App& app, const shell::Window& window,
                                                       std::uint64_t generation);

// Removes the window's confirmation observer, if any; for a destroyed window.
void forget_fullscreen_observer(const shell::Window& window);

// One step of the queue. False when the queue is finished and the worker must end.
bool pump(const shell::App& app);

// Gives up `request`: logs the reason, keeps the window's saved full-screen flag
// (Retained) and moves on after the gap.
void failed(const shell::App& app, const Request& request, const std::string& reason);

// Removes every waiting request of `label` and `generation`; when the active request is
// one of them, ends it and lets the next start after the gap. The caller holds the lock.
void drop_requests(State& state, const std::string& label, std::uint64_t generation, Instant now);

}  // namespace window_state::fullscreen
