#pragma once
// System activities that keep the process out of App Nap while they are held.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace platform {

// A held activity; ending it is the service's business.
class Activity {
public:
    virtual ~Activity() = default;
};

class ProcessActivities {
public:
    virtual ~ProcessActivities() = default;
    virtual std::shared_ptr<Activity> begin_activity(std::uint64_t options, const std::string& reason) = 0;
    virtual void end_activity(const std::shared_ptr<Activity>& activity) = 0;
};

// In-memory stand-in that counts the activities held.
class HeadlessProcessActivities final : public ProcessActivities {
public:
    std::shared_ptr<Activity> begin_activity(std::uint64_t options, const std::string& reason) override;
    void end_activity(const std::shared_ptr<Activity>& activity) override;
    int held() const { return m_held.load(); }
    int begun() const { return m_begun.load(); }

private:
    std::atomic<int> m_held{0};
    std::atomic<int> m_begun{0};
};

std::shared_ptr<ProcessActivities> process_activities();
void set_process_activities(std::shared_ptr<ProcessActivities> service);

}  // namespace platform
