#include "platform/screens.hpp"

#include <utility>

#include "platform/service_slot.hpp"

namespace platform {

namespace {

ServiceSlot<Screens, HeadlessScreens> screens_slot;

}  // namespace

std::vector<ScreenInfo> HeadlessScreens::list() {
    std::lock_guard lock(m_mutex);
    return m_screens;
}

Screens::ObserverId HeadlessScreens::add_observer(ScreenNotification notification, std::function<void()> observer) {
    std::lock_guard lock(m_mutex);
    const ObserverId id = m_next_id++;
    m_observers.emplace(id, Observer{notification, std::move(observer)});
    return id;
}

void HeadlessScreens::remove_observer(ObserverId id) {
    std::lock_guard lock(m_mutex);
    m_observers.erase(id);
}

void HeadlessScreens::set(std::vector<ScreenInfo> screens) {
    std::lock_guard lock(m_mutex);
    m_screens = std::move(screens);
}

void HeadlessScreens::post(ScreenNotification notification) {
    // Called without the lock, so that an observer may add or remove observers.
    std::vector<std::function<void()>> due;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& [id, observer] : m_observers) {
            if (observer.notification == notification) due.push_back(observer.call);
        }
    }
    for (const auto& call : due) call();
}

std::size_t HeadlessScreens::observer_count() const {
    std::lock_guard lock(m_mutex);
    return m_observers.size();
}

std::shared_ptr<Screens> screens() { return screens_slot.get(); }

void set_screens(std::shared_ptr<Screens> service) { screens_slot.set(std::move(service)); }

}  // namespace platform
