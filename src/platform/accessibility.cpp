#include "platform/accessibility.hpp"

#include <mutex>

namespace platform {

namespace {

std::mutex g_mutex;
std::shared_ptr<Accessibility> g_service;  // guarded by g_mutex

}  // namespace

std::shared_ptr<Accessibility> accessibility() {
    std::lock_guard lock(g_mutex);
    if (!g_service) g_service = std::make_shared<HeadlessAccessibility>();
    return g_service;
}

void set_accessibility(std::shared_ptr<Accessibility> service) {
    std::lock_guard lock(g_mutex);
    g_service = std::move(service);
}

}  // namespace platform
