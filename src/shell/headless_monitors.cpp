// The headless backend's monitors and the window transitions that a window system
// animates: maximizing and entering or leaving full screen.

#include <algorithm>
#include <utility>

#include "base/thread.hpp"
#include "shell/headless.hpp"

namespace shell::headless {

namespace {

// The left and top edges belong to the monitor and the right and bottom edges do not, so a point
// on the border of two adjoining monitors lies on one of them: at x = 0 with a width of 1920, x =
// 1919 is inside and x = 1920 is not. The sums are made in 64 bits, so a far position plus a large
// size does not wrap.
bool contains(const Monitor& monitor, PhysicalPosition at) {
    const auto right = monitor.position.x + static_cast<std::int64_t>(monitor.size.width);
    const auto bottom = monitor.position.y + static_cast<std::int64_t>(monitor.size.height);
    return at.x >= monitor.position.x && at.x < right && at.y >= monitor.position.y && at.y < bottom;
}

WindowEvent moved_to(PhysicalPosition at) {
    WindowEvent event;
    event.kind = WindowEventKind::Moved;
    event.position = at;
    return event;
}

WindowEvent resized_to(PhysicalSize size) {
    WindowEvent event;
    event.kind = WindowEventKind::Resized;
    event.size = size;
    return event;
}

}  // namespace

// ---- Monitors ----

void HeadlessRuntime::set_monitors(std::vector<Monitor> monitors) {
    std::lock_guard lock(m_mutex);
    m_monitors = std::move(monitors);
}

void HeadlessRuntime::add_monitor(Monitor monitor) {
    std::lock_guard lock(m_mutex);
    m_monitors.push_back(std::move(monitor));
}

// Shifts the monitor and the windows on it by the same offset. Moved from (0, 0) to (100, 50), it
// takes a window at (10, 20) to (110, 70). An unknown name changes nothing.
void HeadlessRuntime::move_monitor(const std::string& name, PhysicalPosition to) {
    std::lock_guard lock(m_mutex);
    auto monitor = std::ranges::find(m_monitors, name, &Monitor::name);
    if (monitor == m_monitors.end()) return;
    const std::int32_t dx = to.x - monitor->position.x;
    const std::int32_t dy = to.y - monitor->position.y;
    std::vector<std::pair<std::string, PhysicalPosition>> moves;
    // The new positions are worked out while the monitor still has its old one, because windows_on
    // compares the windows with the monitor's present rectangle.
    for (const auto& label : windows_on(*monitor)) {
        const PhysicalPosition at = m_windows.at(label).outer_position;
        moves.emplace_back(label, PhysicalPosition{at.x + dx, at.y + dy});
    }
    monitor->position = to;
    // The work area holds an absolute position of its own, so it has to shift too, or it would
    // lose its place within the monitor.
    monitor->work_area.position.x += dx;
    monitor->work_area.position.y += dy;
    move_windows(moves);
}

void HeadlessRuntime::remove_monitor(const std::string& name) {
    std::lock_guard lock(m_mutex);
    auto monitor = std::ranges::find(m_monitors, name, &Monitor::name);
    if (monitor == m_monitors.end()) return;
    // Collected before the erase, which invalidates the iterator and with it the rectangle to
    // compare with.
    const std::vector<std::string> stranded = windows_on(*monitor);
    m_monitors.erase(monitor);
    // Without another monitor there is nowhere to go, and the windows keep their positions.
    if (m_monitors.empty()) return;
    std::vector<std::pair<std::string, PhysicalPosition>> moves;
    // The stranded windows all land on the same point, the top left of the first remaining work
    // area.
    for (const auto& label : stranded) moves.emplace_back(label, m_monitors.front().work_area.position);
    move_windows(moves);
}

// A window counts as on the monitor that holds its top left corner, however far it reaches into
// another. The caller holds m_mutex, and each label in m_order must have its entry in m_windows,
// since at() throws otherwise.
std::vector<std::string> HeadlessRuntime::windows_on(const Monitor& monitor) const {
    std::vector<std::string> labels;
    for (const auto& label : m_order) {
        if (contains(monitor, m_windows.at(label).outer_position)) labels.push_back(label);
    }
    return labels;
}

// The caller holds m_mutex. The positions change at once, while the Moved events follow later,
// each with its own copy of the label and the position.
void HeadlessRuntime::move_windows(const std::vector<std::pair<std::string, PhysicalPosition>>& moves) {
    for (const auto& [label, at] : moves) {
        m_windows.at(label).outer_position = at;
        // Queued: this may run on any thread, and the events belong to the main thread.
        (void)post([this, label, at] { deliver_window_event(label, moved_to(at)); });
    }
}

// Where monitors overlap, the first in the list wins. A point on none of them gets the first
// monitor, and an empty list gives a default one. The caller holds m_mutex.
Monitor HeadlessRuntime::monitor_at(PhysicalPosition at) const {
    for (const auto& monitor : m_monitors) {
        if (contains(monitor, at)) return monitor;
    }
    return m_monitors.empty() ? Monitor{} : m_monitors.front();
}

// Each rectangle is divided by its own monitor's scale, so logical rectangles can overlap where
// the physical ones only touch: x from 0 to 1920 at scale 1 stays as it is, and 1920 to 5760 at
// scale 2 becomes 960 to 2880. Logical x = 1000 then lies in both, and the earlier monitor is
// returned.
Monitor HeadlessRuntime::monitor_at(LogicalPosition at) const {
    for (const auto& monitor : m_monitors) {
        const double s = monitor.scale_factor;
        const double left = monitor.position.x / s, top = monitor.position.y / s;
        if (at.x >= left && at.x < left + monitor.size.width / s && at.y >= top && at.y < top + monitor.size.height / s) {
            return monitor;
        }
    }
    return m_monitors.empty() ? Monitor{} : m_monitors.front();
}

// The optional is empty only when there are no monitors; a window outside all of them is given the
// first, through monitor_at.
std::expected<std::optional<Monitor>, std::string> HeadlessRuntime::window_monitor(const std::string& label) const {
    on_main_thread_only("window_monitor");
    std::lock_guard lock(m_mutex);
    auto it = m_windows.find(label);
    if (it == m_windows.end()) return std::unexpected(std::string("window not found"));
    if (m_monitors.empty()) return std::optional<Monitor>{};
    return std::optional<Monitor>{monitor_at(it->second.outer_position)};
}

std::expected<std::vector<Monitor>, std::string> HeadlessRuntime::available_monitors() const {
    on_main_thread_only("available_monitors");
    if (auto ok = check("monitors"); !ok) return std::unexpected(ok.error());
    std::lock_guard lock(m_mutex);
    return m_monitors;
}

// The first monitor in the list is the primary one, so the order given to set_monitors and
// add_monitor matters.
std::expected<std::optional<Monitor>, std::string> HeadlessRuntime::primary_monitor() const {
    on_main_thread_only("primary_monitor");
    if (auto ok = check("monitors"); !ok) return std::unexpected(ok.error());
    std::lock_guard lock(m_mutex);
    if (m_monitors.empty()) return std::optional<Monitor>{};
    return std::optional<Monitor>{m_monitors.front()};
}

// ---- Transitions ----

void HeadlessRuntime::set_transitions(Transitions mode) {
    std::lock_guard lock(m_mutex);
    m_transitions = mode;
}

// The delay applies only when it is above zero and both clock and sleeper are set; otherwise
// begin_transition posts the completion at once.
void HeadlessRuntime::set_transition_delay(std::chrono::nanoseconds delay, std::shared_ptr<const base::Clock> clock,
                                           std::shared_ptr<base::Sleeper> sleeper) {
    std::lock_guard lock(m_mutex);
    m_transition_delay = delay;
    m_transition_clock = std::move(clock);
    m_transition_sleeper = std::move(sleeper);
}

void HeadlessRuntime::begin_transition(const std::string& label, WindowOp op) {
    // In this mode the request has no effect at all: neither the window's state nor its frame
    // changes, and no event follows.
    if (m_transitions == Transitions::Never) return;
    // The queued task and the waiting thread hold only a weak reference, so a pending transition
    // does not keep the runtime alive.
    std::weak_ptr<Runtime> weak = weak_from_this();
    auto complete = [weak, label, op] {
        if (auto runtime = std::static_pointer_cast<HeadlessRuntime>(weak.lock())) {
            runtime->complete_transition(label, op);
        }
    };
    if (m_transition_delay <= std::chrono::nanoseconds::zero() || !m_transition_clock || !m_transition_sleeper) {
        (void)post(std::move(complete));
        return;
    }
    // The thread waits on its own copies of the delay, clock and sleeper, so a later
    // set_transition_delay leaves a transition under way as it was.
    auto started = base::try_start_detached(
        "", [weak, complete, delay = m_transition_delay, clock = m_transition_clock, sleeper = m_transition_sleeper] {
            // The wait runs to a fixed deadline, so a sleeper that returns early is simply called
            // again for the rest.
            const auto deadline = clock->steady_now() + delay;
            while (clock->steady_now() < deadline) sleeper->sleep_for(deadline - clock->steady_now());
            if (auto runtime = weak.lock()) (void)runtime->post(complete);
        });
    // Without a thread the transition completes without its delay.
    if (!started) (void)post(std::move(complete));
}

void HeadlessRuntime::complete_transition(const std::string& label, WindowOp op) {
    // Filled under the lock and delivered after its release, so that event handlers do not run
    // with m_mutex held.
    std::vector<WindowEvent> events;
    bool entered_fullscreen = false;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_windows.find(label);
        if (it == m_windows.end()) return;
        WindowSnapshot& w = it->second;
        // Read before the switch below changes the flags it depends on.
        const bool was_normal = !w.maximized && !w.fullscreen;
        switch (op) {
        case WindowOp::Maximize:
            // A window already in the requested state ends here, as in the other cases, without a
            // second pair of events.
            if (w.maximized) return;
            w.maximized = true;
            break;
        case WindowOp::Unmaximize:
            if (!w.maximized) return;
            w.maximized = false;
            break;
        case WindowOp::EnterFullscreen:
            if (w.fullscreen) return;
            w.fullscreen = true;
            entered_fullscreen = true;
            break;
        case WindowOp::ExitFullscreen:
            if (!w.fullscreen) return;
            w.fullscreen = false;
            break;
        default:
            return;
        }
        // Saved only on leaving the normal state. Maximizing and then entering full screen
        // therefore keeps the frame from before the maximizing.
        if (was_normal) m_normal_frames[label] = Frame{w.outer_position, w.inner_size, w.outer_size};
        // Looked up from the position the window still has, before the branches below overwrite
        // it.
        const Monitor monitor = monitor_at(w.outer_position);
        // Full screen outranks maximized: leaving full screen with the maximized flag still set
        // returns the window to the work area, and only clearing both flags brings back the normal
        // frame.
        if (w.fullscreen) {
            w.outer_position = monitor.position;
            w.inner_size = w.outer_size = monitor.size;
        } else if (w.maximized) {
            w.outer_position = monitor.work_area.position;
            w.inner_size = w.outer_size = monitor.work_area.size;
        } else if (auto normal = m_normal_frames.find(label); normal != m_normal_frames.end()) {
            w.outer_position = normal->second.outer_position;
            w.inner_size = normal->second.inner_size;
            w.outer_size = normal->second.outer_size;
        }
        events = {moved_to(w.outer_position), resized_to(w.inner_size)};
    }
    for (const auto& event : events) deliver_window_event(label, event);
    if (entered_fullscreen) notify_entered_fullscreen(label);
}

}  // namespace shell::headless
