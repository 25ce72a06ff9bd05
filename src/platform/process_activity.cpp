#include "platform/process_activity.hpp"

#include <mutex>

namespace platform {

namespace {

struct HeadlessActivity final : Activity {};

std::mutex g_mutex;
std::shared_ptr<ProcessActivities> g_service;  // guarded by g_mutex

}  // namespace

std::shared_ptr<Activity> HeadlessProcessActivities::begin_activity(std::uint64_t, const std::string&) {
    ++m_held;
    ++m_begun;
    return std::make_shared<HeadlessActivity>();
}

void HeadlessProcessActivities::end_activity(const std::shared_ptr<Activity>& activity) {
    if (activity) --m_held;
}

std::shared_ptr<ProcessActivities> process_activities() {
    std::lock_guard lock(g_mutex);
    if (!g_service) g_service = std::make_shared<HeadlessProcessActivities>();
    return g_service;
}

void set_process_activities(std::shared_ptr<ProcessActivities> service) {
    std::lock_guard lock(g_mutex);
    g_service = std::move(service);
}

}  // namespace platform
