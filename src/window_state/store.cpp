/*
 * Turns the saved window placements into JSON and back, and keeps the file that holds them in step
 * with the store's state. Loading reads the file, decodes it strictly through the small readers
 * below, drops entries that cannot be used and hands back a store, whatever went wrong on the way.
 * Saving serializes the whole map and writes only when the text, the file's status or the
 * directory's mode no longer match what the store remembers in `m_on_disk`. That record is set by
 * both load and save, and the next save relies on it.
 */
#include "window_state/store.hpp"

#include <cmath>
#include <limits>
#include <utility>

#include "base/json_read.hpp"
#include "base/log.hpp"
#include "base/paths.hpp"
#include "file_mode/file_mode.hpp"
#include "window_targets/target.hpp"

namespace window_state {
namespace {

constexpr std::string_view file_name = "window-state.json";

using base::Decoded;
using base::Json;

// The pointer looks into `object`, so it must not outlive it. A member that is present but null is
// returned like any other, and the caller's type check then rejects it.
Decoded<const Json*> member(const Json& object, std::string_view key) {
    auto found = object.find(std::string(key));
    if (found == object.end()) return std::unexpected(base::missing_field(object, key));
    return &*found;
}

// A member that may be missing or null.
const Json* optional_member(const Json& object, std::string_view key) {
    auto found = object.find(std::string(key));
    if (found == object.end() || found->is_null()) return nullptr;
    return &*found;
}

// Accepts integers as well as fractions, so a width written as 800 reads as 800.0.
Decoded<double> read_number(const Json& object, std::string_view key) {
    auto value = member(object, key);
    if (!value) return std::unexpected(value.error());
    if (!(*value)->is_number()) return std::unexpected(base::invalid_type(**value, "f64"));
    return (*value)->get<double>();
}

// Takes whole numbers only: 1.0 is a floating-point value in JSON and is refused, as is anything
// that does not fit 32 bits.
Decoded<std::int32_t> read_i32(const Json& object, std::string_view key) {
    auto value = member(object, key);
    if (!value) return std::unexpected(value.error());
    const Json& v = **value;
    // An unsigned value also counts as an integer, so it is excluded here and compared as unsigned
    // below; read as signed 64-bit, a huge one could wrap to a negative number. From parsed text,
    // -5 takes this branch, while 3000000000 takes the other, exceeds 2147483647 and ends as a
    // type error.
    if (v.is_number_integer() && !v.is_number_unsigned()) {
        const auto n = v.get<std::int64_t>();
        if (n >= std::numeric_limits<std::int32_t>::min() && n <= std::numeric_limits<std::int32_t>::max()) {
            return static_cast<std::int32_t>(n);
        }
    } else if (v.is_number_unsigned() && v.get<std::uint64_t>() <= std::numeric_limits<std::int32_t>::max()) {
        return static_cast<std::int32_t>(v.get<std::uint64_t>());
    }
    return std::unexpected(base::invalid_type(v, "i32"));
}

// A missing flag means false, but a null one is an error, unlike the members read through
// `optional_member`.
Decoded<bool> read_flag(const Json& object, std::string_view key) {
    auto found = object.find(std::string(key));
    if (found == object.end()) return false;
    if (!found->is_boolean()) return std::unexpected(base::invalid_type(*found, "a boolean"));
    return found->get<bool>();
}

Decoded<std::optional<std::string>> read_optional_text(const Json& object, std::string_view key) {
    const Json* value = optional_member(object, key);
    if (value == nullptr) return std::nullopt;
    auto text = base::read_string(*value);
    if (!text) return std::unexpected(text.error());
    return std::optional<std::string>(std::move(*text));
}

// All six numbers are required, and the first bad one in table order gives the error. Ranges are
// not checked here: `load` does that with `valid()`, so a width of 0 costs one entry, while a
// missing width makes the whole document fail.
Decoded<Bounds> read_bounds(const Json& value) {
    if (!value.is_object()) return std::unexpected(base::invalid_type(value, "struct Bounds"));
    Bounds bounds;
    const std::pair<std::string_view, double*> fields[] = {
        {"x", &bounds.x},          {"y", &bounds.y},
        {"width", &bounds.width},  {"height", &bounds.height},
        {"frame_width", &bounds.frame_width}, {"frame_height", &bounds.frame_height},
    };
    for (const auto& [key, target] : fields) {
        auto number = read_number(value, key);
        if (!number) return std::unexpected(number.error());
        *target = *number;
    }
    return bounds;
}

Decoded<Screen> read_screen(const Json& value) {
    if (!value.is_object()) return std::unexpected(base::invalid_type(value, "struct Screen"));
    Screen screen;
    auto id = read_optional_text(value, "id");
    if (!id) return std::unexpected(id.error());
    auto name = read_optional_text(value, "name");
    if (!name) return std::unexpected(name.error());
    auto x = read_i32(value, "x");
    if (!x) return std::unexpected(x.error());
    auto y = read_i32(value, "y");
    if (!y) return std::unexpected(y.error());
    screen.id = std::move(*id);
    screen.name = std::move(*name);
    screen.x = *x;
    screen.y = *y;
    return screen;
}

// Bounds and screen may each be absent without affecting the other; `restore` fills such a gap
// from the window's current placement.
Decoded<Placement> read_placement(const Json& value) {
    if (!value.is_object()) return std::unexpected(base::invalid_type(value, "struct Placement"));
    Placement placement;
    if (const Json* bounds = optional_member(value, "bounds")) {
        auto read = read_bounds(*bounds);
        if (!read) return std::unexpected(read.error());
        placement.bounds = *read;
    }
    if (const Json* screen = optional_member(value, "screen")) {
        auto read = read_screen(*screen);
        if (!read) return std::unexpected(read.error());
        placement.screen = std::move(*read);
    }
    auto maximized = read_flag(value, "maximized");
    if (!maximized) return std::unexpected(maximized.error());
    auto fullscreen = read_flag(value, "fullscreen");
    if (!fullscreen) return std::unexpected(fullscreen.error());
    placement.maximized = *maximized;
    placement.fullscreen = *fullscreen;
    return placement;
}

Json optional_text_json(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

// Writes all four members every time, with null for absent bounds or screen, which
// `optional_member` reads back as absent.
Json placement_json(const Placement& placement) {
    Json object = Json::object();
    if (placement.bounds) {
        const Bounds& b = *placement.bounds;
        object["bounds"] = Json{{"x", b.x},         {"y", b.y},
                                {"width", b.width}, {"height", b.height},
                                {"frame_width", b.frame_width}, {"frame_height", b.frame_height}};
    } else {
        object["bounds"] = nullptr;
    }
    if (placement.screen) {
        const Screen& s = *placement.screen;
        object["screen"] = Json{{"id", optional_text_json(s.id)},
                                {"name", optional_text_json(s.name)},
                                {"x", s.x},
                                {"y", s.y}};
    } else {
        object["screen"] = nullptr;
    }
    object["maximized"] = placement.maximized;
    object["fullscreen"] = placement.fullscreen;
    return object;
}

// The status of the file at `path` itself (a link is not followed), when it is a
// regular file.
std::optional<struct stat> status_of(const std::filesystem::path& path) {
    // A failed call and a path that is not a regular file give the same empty answer, which `load`
    // and `save` both take as "nothing known about the file".
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
    return status;
}

// Whether two statuses are of the same file with the same contents and mode, as far as
// the file system tells: same device and inode, size, mode and times of the last change.
// `mode_may_differ` lets the secure read's own tightening of the modes pass (it changes
// the mode and the change time, never the contents).
bool same_file_contents(const struct stat& a, const struct stat& b, bool mode_may_differ) {
    const bool same_change = mode_may_differ || (a.st_mode == b.st_mode && a.st_ctim.tv_sec == b.st_ctim.tv_sec &&
                                                 a.st_ctim.tv_nsec == b.st_ctim.tv_nsec);
    return same_change && a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

}  // namespace

// The finite check comes first because x and y have no range of their own, so an infinite position
// would otherwise pass. Sizes run from 1 to 32768 and frames from 0 to 1024, limits included.
bool Bounds::valid() const {
    for (double value : {x, y, width, height, frame_width, frame_height}) {
        if (!std::isfinite(value)) return false;
    }
    return width >= 1 && width <= 32768 && height >= 1 && height <= 32768 && frame_width >= 0 &&
           frame_width <= 1024 && frame_height >= 0 && frame_height <= 1024;
}

bool is_placed_label(std::string_view label) {
    return label == "main" || workbench::target::Target::from_label(label).has_value();
}

// Equal maps give equal text, which lets `save` detect an unchanged state by comparing strings.
std::string serialize(const std::map<std::string, Placement>& placements) {
    // std::map already orders the labels by their bytes and holds each once, so every
    // member is appended without a search.
    Json object = Json::object();
    base::reserve_members(object, placements.size());
    for (const auto& [label, placement] : placements) base::append_new_member(object, label, placement_json(placement));
    return base::to_json_compact(object);
}

// All or nothing: one malformed entry fails the whole text. Labels are not filtered here.
std::expected<std::map<std::string, Placement>, std::string> parse(std::string_view text) {
    auto document = base::parse_json_strict(text, base::OuterDuplicateKeys::KeepLater);
    if (!document) return std::unexpected(std::move(document.error()));
    if (!document->is_object()) return std::unexpected(base::invalid_type(*document, "a map"));
    std::map<std::string, Placement> placements;
    for (const auto& [label, value] : document->items()) {
        auto placement = read_placement(value);
        if (!placement) return std::unexpected(std::move(placement.error()));
        placements.insert_or_assign(label, std::move(*placement));
    }
    return placements;
}

WindowStates::WindowStates(std::optional<std::filesystem::path> path, State state, Timing timing)
    : m_path(std::move(path)), m_timing(std::move(timing)), m_state(std::move(state)) {}

// Takes the mutex itself, so callers such as `pump` ask before or after their own locked blocks,
// never inside one. The answer can be outdated once the mutex is released.
bool WindowStates::current_generation(const std::string& label, std::uint64_t generation) {
    std::lock_guard lock(m_mutex);
    if (m_state.closing) return false;
    auto found = m_state.windows.find(label);
    return found != m_state.windows.end() && found->second.generation == generation;
}

std::shared_ptr<WindowStates> WindowStates::load() {
    auto data_dir = base::data_dir();
    // Without a path the store works in memory only, and `save` returns at once.
    if (!data_dir) return std::make_shared<WindowStates>(std::nullopt, State{});
    std::filesystem::path path = *data_dir / file_name;

    State state;
    const auto before = status_of(path);
    auto text = file_mode::read_to_string_secure(path);
    if (!text) {
        // A missing file is the normal first start and is not logged.
        if (text.error().kind != base::ErrorKind::NotFound) {
            base::log("[window-state] could not read state: " + text.error().text());
        }
        return std::make_shared<WindowStates>(std::move(path), std::move(state));
    }
    auto placements = parse(*text);
    if (!placements) {
        base::log("[window-state] invalid state: " + placements.error());
        // The path is kept and `m_on_disk` is not set, so the next save replaces the rejected
        // file.
        return std::make_shared<WindowStates>(std::move(path), std::move(state));
    }
    // Foreign labels and broken bounds are dropped quietly; the file keeps them until the
    // next save writes the filtered set.
    std::erase_if(*placements, [](const auto& entry) {
        const auto& [label, placement] = entry;
        return !is_placed_label(label) || (placement.bounds && !placement.bounds->valid());
    });
    state.placements = std::move(*placements);
    // The path is copied, not moved, because the status check below still needs it.
    auto store = std::make_shared<WindowStates>(path, std::move(state));
    // The read set the modes, which changes the file's change time: what was read is
    // known to be what lies on disk only when nothing but that happened in between.
    if (const auto after = status_of(path); before && after && same_file_contents(*before, *after, true)) {
        // Keeps the text as read, not the filtered set: if an entry was dropped, the next
        // serialized text differs and `save` writes.
        store->m_on_disk = OnDisk{std::move(*text), *after};
    }
    return store;
}

// Takes the state as an argument and does not lock; `restore` calls it while holding the store's
// lock. A failed write is logged and not reported to the caller.
void WindowStates::save(const State& state) const {
    if (!m_path) return;
    std::string bytes = serialize(state.placements);
    if (m_on_disk && m_on_disk->bytes == bytes && file_mode::verify_dir_mode(m_path->parent_path())) {
        // Here the mode counts too: a file changed from 0600 to 0644 since the last record is
        // written again, even with identical contents.
        if (const auto now = status_of(*m_path); now && same_file_contents(m_on_disk->status, *now, false)) return;
    }
    // Forgotten before the write, so that after a failure the next save tries again instead of
    // trusting an old record.
    m_on_disk.reset();
    if (auto written = file_mode::write_secure_atomic(*m_path, bytes); !written) {
        base::log("[window-state] could not save state: " + written.error().text());
        return;
    }
    if (const auto now = status_of(*m_path)) m_on_disk = OnDisk{std::move(bytes), *now};
}

}  // namespace window_state
