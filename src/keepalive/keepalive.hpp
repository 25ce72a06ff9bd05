#pragma once
// Keeps the application out of App Nap for its whole run, so its connections for remote
// access stay alive while it sits in the tray.

#include <memory>
#include <mutex>

#include "platform/process_activity.hpp"

namespace keepalive {

inline constexpr std::uint64_t kActivityOptions = 0x00FFFFFF;
inline constexpr const char* kReason = "Kelowyn keeps connections alive for remote access";

struct KeepAliveState {
    std::mutex mutex;
    std::shared_ptr<platform::Activity> activity;  // guarded by mutex; null when idle
};

// Begins the activity unless one is held; logs once per activity begun.
void begin(KeepAliveState& state);
// Ends the held activity, if any.
void end(KeepAliveState& state);

}  // namespace keepalive
