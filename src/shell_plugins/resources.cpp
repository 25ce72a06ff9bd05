#include "shell_plugins/resources.hpp"

#include "shell_plugins/call.hpp"
#include "shell_plugins/plugins.hpp"

namespace shell_plugins {

std::uint32_t ResourceTable::add(std::shared_ptr<Resource> resource) {
    std::lock_guard lock(m_mutex);
    const std::uint32_t id = m_next++;
    m_resources.emplace(id, std::move(resource));
    return id;
}

bool ResourceTable::close(std::uint64_t id) {
    std::shared_ptr<Resource> released;  // destroyed outside the lock
    std::lock_guard lock(m_mutex);
    const auto found = m_resources.find(id);
    if (found == m_resources.end()) return false;
    released = std::move(found->second);
    m_resources.erase(found);
    return true;
}

std::shared_ptr<Resource> ResourceTable::find(std::uint64_t id) const {
    std::lock_guard lock(m_mutex);
    const auto found = m_resources.find(id);
    return found == m_resources.end() ? nullptr : found->second;
}

std::expected<void, std::string> register_resource_table(shell::App app) {
    if (!app.try_state<ResourceTable>()) app.manage(std::make_shared<ResourceTable>());
    return {};
}

shell::Plugin resources_plugin() {
    return make_plugin("resources",
                                    {{"close",
                                      [](Call& call) -> Result {
                                          const auto id = call.number("rid");
                                          if (!id) return std::unexpected(id.error());
                                          if (!call.app().state<ResourceTable>()->close(*id)) {
                                              return std::unexpected("no resource with id " + std::to_string(*id));
                                          }
                                          return nullptr;
                                      }}},
                                    register_resource_table);
}

}  // namespace shell_plugins
