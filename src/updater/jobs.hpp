#pragma once
// The update-control service as the rest of the host sees it.

#include <cstdint>
#include <string>

namespace updater::jobs {

// Managed only while the update-control service runs; its presence tells the sidecar
// start whether to hand the service's address on. Neither field changes once managed.
struct UpdateControl {
    // The service's TCP port on 127.0.0.1, chosen by the system.
    std::uint16_t port = 0;
    // Made anew at every launch; the sidecar presents it with its requests. Secret: never logged.
    std::string token;
};

}  // namespace updater::jobs
