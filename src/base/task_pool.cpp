/*
 * Runs queued tasks on a fixed set of worker threads that share one mutex-guarded queue.
 */
#include "base/task_pool.hpp"

#include <algorithm>

#include "base/thread.hpp"

namespace base {

TaskPool::TaskPool(std::size_t workers) {
    // Without a worker, a queued task would never run.
    workers = std::max<std::size_t>(workers, 1);
    for (std::size_t i = 0; i < workers; ++i) {
        m_workers.push_back(start_thread("task-worker", [this] { work(); }));
    }
}

TaskPool::~TaskPool() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    for (auto& worker : m_workers) worker.join();
}

void TaskPool::spawn(std::function<void()> task) {
    {
        std::lock_guard lock(m_mutex);
        m_tasks.push_back(std::move(task));
    }
    m_wake.notify_one();
}

void TaskPool::work() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_tasks.empty(); });
            // After the wait an empty queue can only mean stopping. Testing the queue and not
            // m_stopping makes the workers finish the queued tasks before they end.
            if (m_tasks.empty()) return;
            task = std::move(m_tasks.front());
            m_tasks.pop_front();
        }
        // Runs without the lock, so other workers go on and a task may itself call spawn.
        task();
    }
}

TaskPool& TaskPool::shared() {
    // Never destroyed: tasks may still be running while the process exits.
    static TaskPool* pool = new TaskPool(std::max(4u, std::thread::hardware_concurrency()));
    return *pool;
}

}  // namespace base
