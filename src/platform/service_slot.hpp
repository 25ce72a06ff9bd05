#pragma once
// The process-wide instance of a platform service: the headless default until a test or
// the production wiring puts another one in. Safe from any thread.

#include <memory>
#include <mutex>

namespace platform {

template <class Service, class Default>
class ServiceSlot {
public:
    std::shared_ptr<Service> get() {
        std::lock_guard lock(m_mutex);
        if (!m_service) m_service = std::make_shared<Default>();
        return m_service;
    }
    // Null puts the default back at the next get().
    void set(std::shared_ptr<Service> service) {
        std::lock_guard lock(m_mutex);
        m_service = std::move(service);
    }

private:
    std::mutex m_mutex;
    std::shared_ptr<Service> m_service;  // guarded by m_mutex
};

}  // namespace platform
