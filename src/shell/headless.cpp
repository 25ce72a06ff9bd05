/*
 * Simulates a window system in memory: operations edit records, and accessors hand back copies of
 * them. An operation here that changes records and can be made to fail keeps one order: thread
 * check, injected failure, m_mutex, then lookup and change. A call refused by an injected failure
 * therefore leaves the records as they were. Frames are stored in physical pixels, and logical
 * requests are converted with the scale of the monitor concerned. Maximizing and full screen are
 * merely started here and take effect when their transition completes.
 */
#include "shell/headless.hpp"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>

#include "base/log.hpp"
#include "base/paths.hpp"

namespace shell::headless {

// Each call of the returned factory makes a new runtime, so two runtimes share no records. The
// lambda spells out its return type because std::make_shared yields a pointer to HeadlessRuntime,
// which must be converted to a Runtime pointer inside the expected.
shell::BackendFactory backend() {
    return []() -> std::expected<std::shared_ptr<Runtime>, std::string> { return std::make_shared<HeadlessRuntime>(); };
}

namespace {

// Rounds a logical length to the nearest whole pixel: 100.3 at scale 1.5 is 150.45 and gives 150.
// Negative lengths count as 0, since the result is unsigned. With 0.0 as the first argument
// std::max also turns a NaN into 0, so the argument order matters.
std::uint32_t to_physical(double logical, double scale) {
    return static_cast<std::uint32_t>(std::lround(std::max(0.0, logical) * scale));
}

// A coordinate in whole pixels, halves away from zero, kept within the 32-bit range.
std::int32_t to_pixel(double physical) {
    // NaN compares false with both bounds, so std::clamp would pass it on, and casting it to an
    // integer is undefined behaviour.
    if (std::isnan(physical)) return 0;
    // A double holds both 32-bit extremes exactly, so the clamped value fits the cast: 1e12
    // becomes 2147483647.
    constexpr double lowest = std::numeric_limits<std::int32_t>::min();
    constexpr double highest = std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(std::clamp(std::round(physical), lowest, highest));
}

}  // namespace

// The work area starts 25 points * 2 = 50 pixels down, which leaves 1800 - 50 = 1750 pixels of
// height. As the first in the list, this monitor is also where create_window puts a window that
// has no full position.
HeadlessRuntime::HeadlessRuntime() {
    // A built-in display of 2880 x 1800 pixels at scale 2, below a menu bar of 25 points.
    m_monitors.push_back(Monitor{"Headless", {0, 0}, {2880, 1800}, 2.0, {{0, 50}, {2880, 1750}}});
}

// Naming an operation again replaces its earlier mode. The map has its own mutex, which check()
// releases before an operation below takes m_mutex, so the two are not held together there.
void HeadlessRuntime::fail(const std::string& operation, Failure how) {
    std::lock_guard lock(m_failing_mutex);
    m_failing[operation] = how;
}

void HeadlessRuntime::stop_failing(const std::string& operation) {
    std::lock_guard lock(m_failing_mutex);
    m_failing.erase(operation);
}

// `operation` goes into the message alone and need not match the names fail() takes: showing a
// window reports "window_op" here, while check() looks up "window.show".
void HeadlessRuntime::on_main_thread_only(const char* operation) const {
    if (!is_main_thread()) {
        base::internal_error(std::string("headless backend: ") + operation + " called off the main thread");
    }
}

// An operation that was not named in fail() succeeds. The mode is copied out in an inner scope, so
// m_failing_mutex is free again before the message is built or the exception thrown. After
// fail("window.show"), showing a window returns "injected failure: window.show".
std::expected<void, std::string> HeadlessRuntime::check(const std::string& operation) const {
    std::optional<Failure> failure;
    {
        std::lock_guard lock(m_failing_mutex);
        if (const auto it = m_failing.find(operation); it != m_failing.end()) failure = it->second;
    }
    if (!failure) return {};
    if (*failure == Failure::Exception) throw std::runtime_error("injected exception: " + operation);
    return std::unexpected("injected failure: " + operation);
}

std::expected<void, std::string> HeadlessRuntime::restart_possible() const { return check("restart"); }

// An event "saved" is looked up as "emit:saved"; the prefix keeps an event called "restart" apart
// from the operation of that name. There is no main-thread check, because the question is asked on
// the emitter's own thread.
std::expected<void, std::string> HeadlessRuntime::emit_possible(const std::string& event) const {
    return check("emit:" + event);
}

void HeadlessRuntime::set_resource_dir(std::filesystem::path dir) {
    std::lock_guard lock(m_mutex);
    m_resource_dir = std::move(dir);
}

// Returns a copy, so a test can walk through it while the main thread goes on recording.
std::vector<Emitted> HeadlessRuntime::emits() const {
    std::lock_guard lock(m_mutex);
    return m_emits;
}

void HeadlessRuntime::clear_emits() {
    std::lock_guard lock(m_mutex);
    m_emits.clear();
}

std::vector<DialogRecord> HeadlessRuntime::dialogs() const {
    std::lock_guard lock(m_mutex);
    return m_dialogs;
}

std::optional<TrayRecord> HeadlessRuntime::tray(const std::string& id) const {
    std::lock_guard lock(m_mutex);
    auto it = m_trays.find(id);
    if (it == m_trays.end()) return std::nullopt;
    return it->second;
}

// The stored scale factor dates from the window's creation, and moving the window does not update
// it. It is therefore worked out anew, on the copy, from the monitor under the window's current
// top-left corner.
std::optional<WindowSnapshot> HeadlessRuntime::window(const std::string& label) const {
    std::lock_guard lock(m_mutex);
    auto it = m_windows.find(label);
    if (it == m_windows.end()) return std::nullopt;
    WindowSnapshot window = it->second;
    window.scale_factor = monitor_at(window.outer_position).scale_factor;
    return window;
}

std::optional<std::string> HeadlessRuntime::menu_item(const std::string& id) const {
    std::lock_guard lock(m_mutex);
    auto it = m_menu_items.find(id);
    if (it == m_menu_items.end()) return std::nullopt;
    return it->second;
}

int HeadlessRuntime::application_shown() const {
    std::lock_guard lock(m_mutex);
    return m_application_shown;
}

// ---- Windows ----

std::vector<std::string> HeadlessRuntime::window_labels() const {
    on_main_thread_only("window_labels");
    std::lock_guard lock(m_mutex);
    return m_order;
}

// The main-thread counterpart of window(), with the same fresh scale factor; an unknown label
// gives an error text here instead of an empty optional.
std::expected<WindowSnapshot, std::string> HeadlessRuntime::window_snapshot(const std::string& label) const {
    on_main_thread_only("window_snapshot");
    std::lock_guard lock(m_mutex);
    auto it = m_windows.find(label);
    if (it == m_windows.end()) return std::unexpected(std::string("window not found"));
    // A window takes the scale of the monitor it sits on.
    WindowSnapshot window = it->second;
    window.scale_factor = monitor_at(window.outer_position).scale_factor;
    return window;
}

std::expected<WindowSnapshot, std::string> HeadlessRuntime::window_query(const std::string& label,
                                                                         WindowQuery query) const {
    // Indexed by the numeric value of the query, so the names must stay in the order of
    // WindowQuery's enumerators.
    static const char* names[] = {"window.is_visible",     "window.is_minimized", "window.is_maximized",
                                  "window.is_fullscreen",  "window.is_focused",   "window.outer_position",
                                  "window.inner_size",     "window.outer_size",   "window.scale_factor"};
    // The query selects nothing but the name under which a failure can be injected. Whichever it
    // is, the whole snapshot comes back and the caller picks the field.
    if (auto ok = check(names[static_cast<int>(query)]); !ok) return std::unexpected(ok.error());
    return window_snapshot(label);
}

std::expected<void, std::string> HeadlessRuntime::create_window(const shell::WindowConfig& config) {
    on_main_thread_only("create_window");
    if (auto ok = check("window.create"); !ok) return ok;
    std::lock_guard lock(m_mutex);
    if (m_windows.contains(config.label)) {
        return std::unexpected("a webview with label `" + config.label + "` already exists");
    }
    // A window given a position opens on the monitor under it, in that monitor's scale.
    Monitor monitor = m_monitors.empty() ? Monitor{} : m_monitors.front();
    // Both coordinates are needed to find a monitor; with just one of them the first monitor's
    // scale applies.
    if (config.x && config.y) monitor = monitor_at(LogicalPosition{*config.x, *config.y});
    const double scale = monitor.scale_factor;
    WindowSnapshot window;
    window.label = config.label;
    window.url = page_url(context().local_origin, config.url);
    window.title = config.title;
    window.visible = config.visible;
    window.resizable = config.resizable;
    window.maximizable = config.maximizable;
    window.minimizable = config.minimizable;
    window.closable = config.closable;
    window.maximized = config.maximized;
    window.fullscreen = config.fullscreen;
    window.scale_factor = scale;
    // A window of 800 x 600 at scale 2 is stored as 1600 x 1200 pixels. It has no title bar or
    // border, so the outer size equals the inner one.
    window.inner_size = {to_physical(config.width, scale), to_physical(config.height, scale)};
    window.outer_size = window.inner_size;
    // One configured side is enough to set a limit. The other side then gets a value that does not
    // bind: 0 for a minimum, 1e9 for a maximum, which at scale 2 is 2,000,000,000 pixels and still
    // fits 32 bits.
    if (config.min_width || config.min_height) {
        window.min_inner_size = PhysicalSize{to_physical(config.min_width.value_or(0), scale),
                                             to_physical(config.min_height.value_or(0), scale)};
    }
    if (config.max_width || config.max_height) {
        window.max_inner_size = PhysicalSize{to_physical(config.max_width.value_or(1e9), scale),
                                             to_physical(config.max_height.value_or(1e9), scale)};
    }
    // The same limits once more, unscaled: set_window_logical_size works from these,
    // set_window_size from the pixel values above. Resetting the entry first makes sure that a
    // side without limits stays empty.
    Limits& limits = m_limits[config.label];
    limits = {};
    if (config.min_width || config.min_height) {
        limits.min = LogicalSize{config.min_width.value_or(0), config.min_height.value_or(0)};
    }
    if (config.max_width || config.max_height) {
        limits.max = LogicalSize{config.max_width.value_or(1e9), config.max_height.value_or(1e9)};
    }
    if (config.center) {
        // Half of the space left over, from the monitor's corner: 1600 x 1200 on 2880 x 1800 lands
        // at (640, 300). The sizes are cast to signed first, so a window 3000 pixels wide gets
        // (2880 - 3000) / 2 = -60 instead of an unsigned wrap-around.
        window.outer_position = {
            monitor.position.x + (static_cast<std::int32_t>(monitor.size.width) - static_cast<std::int32_t>(window.outer_size.width)) / 2,
            monitor.position.y + (static_cast<std::int32_t>(monitor.size.height) - static_cast<std::int32_t>(window.outer_size.height)) / 2};
    } else {
        // A missing coordinate counts as 0, so a window with neither position nor centring opens
        // at the origin. At scale 2 a configured x of 100 becomes pixel 200.
        window.outer_position = {static_cast<std::int32_t>(std::lround(config.x.value_or(0) * scale)),
                                 static_cast<std::int32_t>(std::lround(config.y.value_or(0) * scale))};
    }
    window.scripts = frame_scripts();
    // m_windows is unordered, so m_order keeps the creation order for window_labels(). The two
    // must hold the same labels; destroy_window removes from both.
    m_windows.emplace(config.label, std::move(window));
    m_order.push_back(config.label);
    return {};
}

std::expected<void, std::string> HeadlessRuntime::window_op(const std::string& label, WindowOp op) {
    on_main_thread_only("window_op");
    // Indexed by the numeric value of `op`, in the order of WindowOp's enumerators. Entering and
    // leaving full screen share one name, so an injected failure hits both.
    static const char* names[] = {"window.show",     "window.hide",       "window.focus",
                                  "window.minimize", "window.unminimize", "window.maximize",
                                  "window.unmaximize", "window.fullscreen", "window.fullscreen"};
    if (auto ok = check(names[static_cast<int>(op)]); !ok) return ok;
    std::lock_guard lock(m_mutex);
    auto it = m_windows.find(label);
    if (it == m_windows.end()) return std::unexpected(std::string("window not found"));
    auto& w = it->second;
    switch (op) {
    case WindowOp::Show: w.visible = true; break;
    // A hidden or minimized window gives up the focus, and no other window receives it. Showing or
    // unminimizing does not bring it back.
    case WindowOp::Hide: w.visible = false; w.focused = false; break;
    case WindowOp::Focus:
        // Clearing the flag on every window first means that at most one has the focus after this.
        for (auto& [other_label, other] : m_windows) other.focused = false;
        w.focused = true;
        break;
    case WindowOp::Minimize: w.minimized = true; w.focused = false; break;
    case WindowOp::Unminimize: w.minimized = false; break;
    case WindowOp::Maximize:
    case WindowOp::Unmaximize:
    case WindowOp::EnterFullscreen:
    // Success means that the transition was begun, not that it is complete: the state and frame
    // change later, in complete_transition. begin_transition expects m_mutex to be held, as it is
    // here.
    case WindowOp::ExitFullscreen: begin_transition(label, op); break;
    }
    return {};
}

std::expected<void, std::string> HeadlessRuntime::set_window_position(const std::string& label, PhysicalPosition at) {
    on_main_thread_only("set_window_position");
    if (auto ok = check("window.position"); !ok) return ok;
    std::lock_guard lock(m_mutex);
    auto it = m_windows.find(label);
    if (it == m_windows.end()) return std::unexpected(std::string("window not found"));
    it->second.outer_position = at;
    return {};
}

std::expected<void, std::string> HeadlessRuntime::set_window_size(const std::string& label, PhysicalSize size) {
    on_main_thread_only("set_window_size");
    if (auto ok = check("window.size"); !ok) return ok;
    std::lock_guard lock(m_mutex);
    auto it = m_windows.find(label);
    if (it == m_windows.end()) return std::unexpected(std::string("window not found"));
    auto& w = it->second;
    // The request is in pixels, so it is fitted to the pixel limits that create_window derived
    // from the configuration.
    size = within_limits(size, w.min_inner_size, w.max_inner_size);
    w.inner_size = size;
    w.outer_size = size;
    return {};
}

std::expected<void, std::string> HeadlessRuntime::set_window_logical_position(const std::string& label,
                                                                             LogicalPosition at) {
    on_main_thread_only("set_window_logical_position");
    if (auto ok = check("window.position"); !ok) return ok;
    std::lock_guard lock(m_mutex);
    auto it = m_windows.find(label);
    if (it == m_windows.end()) return std::unexpected(std::string("window not found"));
    // In the scale of the monitor the window goes to: a logical point lies on one monitor.
    const double s = monitor_at(at).scale_factor;
    // At scale 2 the logical point (100, 50.25) becomes pixel (200, 101), as 100.5 rounds up.
    // to_pixel keeps far-off coordinates within range.
    it->second.outer_position = {to_pixel(at.x * s), to_pixel(at.y * s)};
    return {};
}

std::expected<void, std::string> HeadlessRuntime::set_window_logical_size(const std::string& label, LogicalSize size) {
    on_main_thread_only("set_window_logical_size");
    if (auto ok = check("window.size"); !ok) return ok;
    std::lock_guard lock(m_mutex);
    auto it = m_windows.find(label);
    if (it == m_windows.end()) return std::unexpected(std::string("window not found"));
    // create_window made this entry, so the lookup adds none for a window that exists.
    const Limits& limits = m_limits[label];
    if (limits.min) {
        size.width = std::max(size.width, limits.min->width);
        size.height = std::max(size.height, limits.min->height);
    }
    // Applied after the minimum, so the maximum wins where the two conflict.
    if (limits.max) {
        size.width = std::min(size.width, limits.max->width);
        size.height = std::min(size.height, limits.max->height);
    }
    WindowSnapshot& w = it->second;
    // Limits come first and the scale second, which makes them hold on any monitor: a width of 300
    // under a minimum of 400 becomes 400, then 800 pixels at scale 2. The scale is that of the
    // monitor the window is on now.
    const double s = monitor_at(w.outer_position).scale_factor;
    w.inner_size = {to_physical(size.width, s), to_physical(size.height, s)};
    w.outer_size = w.inner_size;
    return {};
}

std::expected<void, std::string> HeadlessRuntime::destroy_window(const std::string& label) {
    on_main_thread_only("destroy_window");
    if (auto ok = check("window.destroy"); !ok) return ok;
    std::lock_guard lock(m_mutex);
    if (m_windows.erase(label) == 0) return std::unexpected(std::string("window not found"));
    // Everything else kept under the label goes too, so that a later window with the same label
    // does not inherit an old frame or old limits.
    m_normal_frames.erase(label);
    m_limits.erase(label);
    std::erase(m_order, label);
    return {};
}

// ---- Events, tray, shortcuts, dialogs ----

void HeadlessRuntime::emit(std::optional<std::string> target, const std::string& event, const Json& payload) {
    on_main_thread_only("emit");
    std::lock_guard lock(m_mutex);
    // Recording is the whole delivery. Injected failures are not looked up here, since
    // emit_possible answers for them beforehand.
    m_emits.push_back(Emitted{std::move(target), event, payload});
}

std::expected<void, std::string> HeadlessRuntime::create_menu_item(const std::string& id, const std::string& text) {
    on_main_thread_only("create_menu_item");
    if (auto ok = check("menu_item.create"); !ok) return ok;
    std::lock_guard lock(m_mutex);
    // An id already in use gets the new text, with no error, whereas set_menu_item_text requires
    // the id to exist.
    m_menu_items[id] = text;
    return {};
}

std::expected<void, std::string> HeadlessRuntime::set_menu_item_text(const std::string& id, const std::string& text) {
    on_main_thread_only("set_menu_item_text");
    if (auto ok = check("menu_item.set_text"); !ok) return ok;
    std::lock_guard lock(m_mutex);
    auto it = m_menu_items.find(id);
    if (it == m_menu_items.end()) return std::unexpected(std::string("menu item not found"));
    it->second = text;
    return {};
}

std::expected<std::string, std::string> HeadlessRuntime::menu_item_text(const std::string& id) const {
    on_main_thread_only("menu_item_text");
    std::lock_guard lock(m_mutex);
    auto it = m_menu_items.find(id);
    if (it == m_menu_items.end()) return std::unexpected(std::string("menu item not found"));
    return it->second;
}

std::optional<AppMenu> HeadlessRuntime::application_menu() const {
    on_main_thread_only("application_menu");
    std::lock_guard lock(m_mutex);
    return m_application_menu;
}

std::expected<void, std::string> HeadlessRuntime::set_application_menu(std::optional<AppMenu> menu) {
    on_main_thread_only("set_application_menu");
    if (auto ok = check("app_menu.set"); !ok) return ok;
    std::lock_guard lock(m_mutex);
    m_application_menu = std::move(menu);
    return {};
}

std::expected<void, std::string> HeadlessRuntime::create_tray(const TrayConfig& config) {
    on_main_thread_only("create_tray");
    {
        if (auto ok = check("tray.create"); !ok) return ok;
        std::lock_guard lock(m_mutex);
        TrayRecord record;
        record.id = config.id;
        record.tooltip = config.tooltip;
        record.icon_size = config.icon_size;
        record.icon_as_template = config.icon_as_template;
        // Just the ids are kept from the menu. The tray record does not hold the items' texts.
        for (const auto& item : config.menu) record.menu_item_ids.push_back(item.id());
        // Replaces an earlier tray with the same id as a whole, which also makes it visible again,
        // the default of a new record.
        m_trays[config.id] = std::move(record);
    }
    return {};
}

bool HeadlessRuntime::has_tray(const std::string& id) const {
    on_main_thread_only("has_tray");
    std::lock_guard lock(m_mutex);
    return m_trays.contains(id);
}

std::expected<void, std::string> HeadlessRuntime::set_tray_tooltip(const std::string& id,
                                                                   std::optional<std::string> tooltip) {
    on_main_thread_only("set_tray_tooltip");
    if (auto ok = check("tray.set_tooltip"); !ok) return ok;
    std::lock_guard lock(m_mutex);
    auto it = m_trays.find(id);
    if (it == m_trays.end()) return std::unexpected(std::string("tray icon not found"));
    // An empty optional removes the tooltip.
    it->second.tooltip = std::move(tooltip);
    return {};
}

std::expected<void, std::string> HeadlessRuntime::set_tray_visible(const std::string& id, bool visible) {
    on_main_thread_only("set_tray_visible");
    if (auto ok = check("tray.set_visible"); !ok) return ok;
    std::lock_guard lock(m_mutex);
    auto it = m_trays.find(id);
    if (it == m_trays.end()) return std::unexpected(std::string("tray icon not found"));
    it->second.visible = visible;
    return {};
}

std::expected<void, std::string> HeadlessRuntime::register_shortcut(const std::string& shortcut) {
    on_main_thread_only("register_shortcut");
    if (auto ok = check("shortcut.register"); !ok) return ok;
    std::lock_guard lock(m_mutex);
    // insert() reports whether the shortcut was new, so one lookup both detects a duplicate and
    // registers.
    if (!m_shortcuts.insert(shortcut).second) return std::unexpected(shortcut + " is already registered");
    return {};
}

std::expected<void, std::string> HeadlessRuntime::unregister_shortcut(const std::string& shortcut) {
    on_main_thread_only("unregister_shortcut");
    if (auto ok = check("shortcut.unregister"); !ok) return ok;
    std::lock_guard lock(m_mutex);
    // Removing a shortcut that was not registered succeeds as well.
    m_shortcuts.erase(shortcut);
    return {};
}

bool HeadlessRuntime::is_shortcut_registered(const std::string& shortcut) const {
    on_main_thread_only("is_shortcut_registered");
    std::lock_guard lock(m_mutex);
    return m_shortcuts.contains(shortcut);
}

void HeadlessRuntime::message_dialog(const std::string& title, const std::string& text, DialogKind kind) {
    on_main_thread_only("message_dialog");
    // Logged before the lock is taken, so that threads reading the records do not wait for the
    // output.
    base::log(title + ": " + text);
    std::lock_guard lock(m_mutex);
    m_dialogs.push_back(DialogRecord{title, text, kind});
}

void HeadlessRuntime::show_application() {
    on_main_thread_only("show_application");
    std::lock_guard lock(m_mutex);
    ++m_application_shown;
}

std::expected<std::filesystem::path, std::string> HeadlessRuntime::resource_dir() const {
    if (auto ok = check("resource_dir"); !ok) return std::unexpected(ok.error());
    std::lock_guard lock(m_mutex);
    // A directory set through set_resource_dir wins. Otherwise it is the one that holds the
    // executable: /opt/demo/host gives /opt/demo. If the executable cannot be determined, that
    // error is passed on.
    if (m_resource_dir) return *m_resource_dir;
    auto exe = base::current_executable();
    if (!exe) return std::unexpected(exe.error());
    return exe->parent_path();
}

}  // namespace shell::headless
