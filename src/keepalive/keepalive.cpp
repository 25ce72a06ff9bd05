#include "keepalive/keepalive.hpp"

#include <cstdio>
#include <string>

#include "base/log.hpp"

namespace keepalive {

void begin(KeepAliveState& state) {
    std::lock_guard lock(state.mutex);
    if (state.activity) return;
    state.activity = platform::process_activities()->begin_activity(kActivityOptions, kReason);
    char hex[32];
    std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(kActivityOptions));
    base::log(std::string("[keepalive] macOS App Nap suppressed (options=0x") + hex + ")");
}

void end(KeepAliveState& state) {
    std::lock_guard lock(state.mutex);
    auto activity = std::move(state.activity);
    state.activity.reset();
    if (!activity) return;
    platform::process_activities()->end_activity(activity);
    base::log("[keepalive] macOS App Nap suppression released");
}

}  // namespace keepalive
