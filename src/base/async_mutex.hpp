#pragma once
// A mutex for tasks of the task pool: a task that finds it held is suspended (its
// continuation waits in a queue) instead of blocking its thread, and resumes on a worker
// of the pool once every holder before it has released the mutex. Waiters are served in
// the order they asked. Safe from any thread.

#include <deque>
#include <functional>
#include <mutex>
#include <utility>

#include "base/task_pool.hpp"

namespace base {

class AsyncMutex {
public:
    // Holds the mutex until it is released or destroyed.
    class [[nodiscard]] Guard {
    public:
        Guard(Guard&& other) noexcept : m_mutex(std::exchange(other.m_mutex, nullptr)) {}
        Guard& operator=(Guard&&) = delete;
        ~Guard() { release(); }
        // Hands the mutex to the next waiter, if any; later calls do nothing.
        void release();

    private:
        friend class AsyncMutex;
        explicit Guard(AsyncMutex* mutex) : m_mutex(mutex) {}
        AsyncMutex* m_mutex;
    };

    // Waiters resume on `pool` (null: the shared pool of the task runtime). The mutex
    // must outlive every holder and waiter.
    explicit AsyncMutex(TaskPool* pool = nullptr) : m_pool(pool) {}
    AsyncMutex(const AsyncMutex&) = delete;
    AsyncMutex& operator=(const AsyncMutex&) = delete;

    // Runs `body` with the mutex held: at once on the calling thread when it is free,
    // otherwise later on a worker of the pool. The mutex is released when the guard
    // that `body` receives is released or destroyed.
    void lock(std::function<void(Guard)> body);

private:
    void unlock();

    TaskPool* m_pool;
    std::mutex m_mutex;
    bool m_held = false;                               // guarded by m_mutex
    std::deque<std::function<void(Guard)>> m_waiting;  // guarded by m_mutex
};

}  // namespace base
