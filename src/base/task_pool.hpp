#pragma once
// A small pool of worker threads for work that must not run on the main thread.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace base {

class TaskPool {
public:
    // Starts `workers` threads (at least one).
    explicit TaskPool(std::size_t workers);
    // Runs the tasks already queued, then joins the workers.
    ~TaskPool();

    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    // Queues a task. Safe from any thread. Tasks run in any order relative to each other.
    void spawn(std::function<void()> task);

    // The process-wide pool of the asynchronous task runtime.
    static TaskPool& shared();

private:
    void work();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_tasks;  // guarded by m_mutex
    bool m_stopping = false;                     // guarded by m_mutex
    std::vector<std::thread> m_workers;
};

}  // namespace base
