/*
 * Passes ownership from task to task: unlock either marks the mutex free or spawns the oldest
 * waiter with a new guard.
 */
#include "base/async_mutex.hpp"

namespace base {

void AsyncMutex::Guard::release() {
    // Clearing the pointer first makes a repeated release harmless.
    if (AsyncMutex* mutex = std::exchange(m_mutex, nullptr)) mutex->unlock();
}

void AsyncMutex::lock(std::function<void(Guard)> body) {
    {
        std::lock_guard lock(m_mutex);
        if (m_held) {
            m_waiting.push_back(std::move(body));
            return;
        }
        m_held = true;
    }
    // Runs outside the internal lock, because releasing the guard inside `body` takes that lock
    // again.
    body(Guard(this));
}

void AsyncMutex::unlock() {
    std::function<void(Guard)> next;
    {
        std::lock_guard lock(m_mutex);
        if (m_waiting.empty()) {
            m_held = false;
            return;
        }
        // The mutex stays held: it passes straight to the oldest waiter.
        next = std::move(m_waiting.front());
        m_waiting.pop_front();
    }
    TaskPool& pool = m_pool ? *m_pool : TaskPool::shared();
    pool.spawn([this, next = std::move(next)] { next(Guard(this)); });
}

}  // namespace base
