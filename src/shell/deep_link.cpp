/*
 * Reads the URL schemes from the plugin settings, and relays opened URLs: they go out as an event
 * first and are then stored for later queries.
 */
#include "shell/deep_link.hpp"

namespace shell {

std::vector<std::string> deep_link_schemes(const PluginSettings& plugins) {
    std::vector<std::string> schemes;
    const auto entry = plugins.find("deep-link");
    if (entry == plugins.end()) return schemes;
    const auto& desktop = entry->second.value("desktop", base::Json::object());
    for (const auto& scheme : desktop.value("schemes", base::Json::array()))
        if (scheme.is_string()) schemes.push_back(scheme.get<std::string>());
    return schemes;
}

void DeepLinks::opened(const std::vector<std::string>& urls) {
    if (urls.empty()) return;
    // The windows hear of the opening before get_current reports it, as they expect.
    if (m_emit) m_emit(deep_link_event, base::Json(urls));
    // Locked only after the event has gone out, so a receiver that calls get_current during the
    // emit does not deadlock.
    std::lock_guard lock(m_mutex);
    m_current = urls;
}

base::Json DeepLinks::get_current() const {
    std::lock_guard lock(m_mutex);
    if (!m_current) return nullptr;
    return base::Json(*m_current);
}

}  // namespace shell
