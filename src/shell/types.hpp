#pragma once
// Plain types of the web-view application shell: requests, replies, events, geometry.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "base/json.hpp"

namespace shell {

using Json = base::Json;
using Bytes = std::vector<std::uint8_t>;

// The settings of the shell's plugins, by registered plugin name.
using PluginSettings = std::unordered_map<std::string, Json>;

// What a page sends with a command: a JSON value (normally an object) or raw bytes.
using InvokeBody = std::variant<Json, Bytes>;

// What goes back to the page: a value resolves its promise, a text rejects it.
using Reply = std::expected<Json, std::string>;

// Sends the one reply of a request. Copies share the request: the first reply wins,
// later ones are ignored. Safe from any thread.
class Resolver {
public:
    explicit Resolver(std::function<void(Reply)> send);

    // Returns false when the request already had its reply.
    bool reply(Reply reply) const;
    bool resolve(Json value) const { return reply(Reply(std::move(value))); }
    bool reject(std::string error) const { return reply(std::unexpected(std::move(error))); }
    bool replied() const;

private:
    struct Shared {
        std::atomic<bool> done{false};
        std::function<void(Reply)> send;
    };
    std::shared_ptr<Shared> m_shared;
};

struct PhysicalPosition {
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool operator==(const PhysicalPosition&) const = default;
};

struct PhysicalSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const PhysicalSize&) const = default;
};

// `size` kept within a window's minimum and maximum inside sizes, where it has them.
inline PhysicalSize within_limits(PhysicalSize size, const std::optional<PhysicalSize>& min,
                                  const std::optional<PhysicalSize>& max) {
    if (min) {
        size.width = std::max(size.width, min->width);
        size.height = std::max(size.height, min->height);
    }
    if (max) {
        size.width = std::min(size.width, max->width);
        size.height = std::min(size.height, max->height);
    }
    return size;
}

struct PhysicalRect {
    PhysicalPosition position;
    PhysicalSize size;
    bool operator==(const PhysicalRect&) const = default;
};

struct Monitor {
    std::string name;
    PhysicalPosition position;  // in desktop coordinates
    PhysicalSize size;
    double scale_factor = 1.0;
    // What windows may cover: the monitor without the menu bar and the Dock.
    PhysicalRect work_area;
};

// Names an observer that the shell calls until it is removed.
using ObserverId = std::uint64_t;

enum class WindowEventKind { Moved, Resized, Focused, ScaleFactorChanged, CloseRequested, Destroyed };

struct WindowEvent {
    WindowEventKind kind = WindowEventKind::Moved;
    PhysicalPosition position;  // Moved
    PhysicalSize size;          // Resized, ScaleFactorChanged
    bool focused = false;       // Focused
    double scale_factor = 1.0;  // ScaleFactorChanged

    // CloseRequested: a handler calls prevent_close to keep the window open.
    void prevent_close() const {
        if (m_close_prevented) *m_close_prevented = true;
    }
    bool close_prevented() const { return m_close_prevented && *m_close_prevented; }

    std::shared_ptr<bool> m_close_prevented = std::make_shared<bool>(false);
};

enum class RunEventKind { Ready, Reopen, ExitRequested, Exit };

struct RunEvent {
    RunEventKind kind = RunEventKind::Ready;
    std::optional<int> exit_code;  // ExitRequested: the code asked for
};

enum class ShortcutState { Pressed, Released };

enum class DialogKind { Info, Warning, Error };

// What a target handed to the desktop is: a URL as written, or a path on this machine.
enum class DesktopTarget { Url, Path };

enum class FileDialogMode { Open, Save };

// A named group of file name extensions ("png", without the dot) that a file dialog
// offers as a filter.
struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;
};

// What a page asks of an open or save dialog.
struct FileDialogOptions {
    FileDialogMode mode = FileDialogMode::Open;
    std::optional<std::string> title;
    // A folder to start in, or a file to start with (its folder and name).
    std::optional<std::string> default_path;
    std::vector<FileFilter> filters;
    bool multiple = false;   // open: more than one choice
    bool directory = false;  // open: folders rather than files
    // The label of the window the dialog belongs to, kept above it.
    std::optional<std::string> parent;
};

}  // namespace shell
