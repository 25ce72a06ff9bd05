#pragma once
// Handles that plugin commands give to pages (an open file to write, a line reader), by
// number. A page releases one with "plugin:resources|close"; the rest go with the process.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "shell/shell.hpp"

namespace shell_plugins {

class Resource {
public:
    virtual ~Resource() = default;
};

// Registered as a managed state by the plugins that hand out handles. Safe from any thread.
class ResourceTable final {
public:
    // Keeps `resource` and returns its number (from 1 on, never reused).
    std::uint32_t add(std::shared_ptr<Resource> resource);

    // The resource with that number when it is of type T, else null.
    template <class T>
    std::shared_ptr<T> get(std::uint64_t id) const {
        return std::dynamic_pointer_cast<T>(find(id));
    }

    // Releases the resource; false when no resource has that number.
    bool close(std::uint64_t id);

private:
    std::shared_ptr<Resource> find(std::uint64_t id) const;

    mutable std::mutex m_mutex;
    std::uint32_t m_next = 1;                                                  // guarded by m_mutex
    std::unordered_map<std::uint64_t, std::shared_ptr<Resource>> m_resources;  // guarded by m_mutex
};

// Registers the table unless it is registered. Set-up routines only.
[[nodiscard]] std::expected<void, std::string> register_resource_table(shell::App app);

}  // namespace shell_plugins
