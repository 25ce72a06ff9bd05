#include "platform/process_activity.hpp"

#include "platform/service_slot.hpp"

namespace platform {

namespace {

struct HeadlessActivity final : Activity {};

ServiceSlot<ProcessActivities, HeadlessProcessActivities> process_activity_slot;

}  // namespace

std::shared_ptr<Activity> HeadlessProcessActivities::begin_activity(std::uint64_t, const std::string&) {
    ++m_held;
    ++m_begun;
    return std::make_shared<HeadlessActivity>();
}

void HeadlessProcessActivities::end_activity(const std::shared_ptr<Activity>& activity) {
    if (activity) --m_held;
}

std::shared_ptr<ProcessActivities> process_activities() { return process_activity_slot.get(); }

void set_process_activities(std::shared_ptr<ProcessActivities> service) { process_activity_slot.set(std::move(service)); }

}  // namespace platform
