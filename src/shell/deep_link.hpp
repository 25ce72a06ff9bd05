#pragma once
// The deep-link component: the URLs ("kelo-pair:...") that the operating system opens
// the application with. The web user interface handles them; the host only passes them on.

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/types.hpp"

namespace shell {

inline constexpr std::string_view deep_link_event = "deep-link://new-url";

// The URL schemes of the "deep-link" settings ("desktop" -> "schemes").
std::vector<std::string> deep_link_schemes(const PluginSettings& plugins);

class DeepLinks final {
public:
    // Sends an event with its payload to every window.
    using Emit = std::function<void(std::string_view event, const base::Json& payload)>;

    explicit DeepLinks(Emit emit) : m_emit(std::move(emit)) {}

    // The operating system opened the application with `urls`: emits deep_link_event
    // with the list to every window, then keeps the list as the current one. An empty
    // list is no opening and changes nothing. Safe from any thread.
    void opened(const std::vector<std::string>& urls);

    // The command `get_current`: the list of the latest opening, or null before the first.
    // Safe from any thread.
    base::Json get_current() const;

private:
    Emit m_emit;
    mutable std::mutex m_mutex;
    std::optional<std::vector<std::string>> m_current;  // guarded by m_mutex
};

}  // namespace shell
