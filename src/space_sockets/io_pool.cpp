#include "space_sockets/io_pool.hpp"

#include <chrono>
#include <thread>

#include "base/thread.hpp"

namespace space_sockets {

namespace {

// How long an idle worker waits for another job before it ends.
constexpr auto idle_lifetime = std::chrono::seconds(30);

}  // namespace

std::expected<void, std::string> IoPool::spawn(std::function<void()> job) {
    std::lock_guard lock(m_mutex);
    m_jobs.push_back(std::move(job));
    // Every queued job beyond the idle workers gets a thread of its own, so a job never
    // waits for a worker that is blocked in another job.
    if (m_jobs.size() <= m_idle) {
        m_wake.notify_one();
        return {};
    }
    if (auto started = base::try_start_detached("space-socket-io", [this] { work(); }); !started) {
        m_jobs.pop_back();
        return started;
    }
    ++m_threads;
    return {};
}

std::size_t IoPool::threads() const {
    std::lock_guard lock(m_mutex);
    return m_threads;
}

void IoPool::work() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        ++m_idle;
        const bool woken = m_wake.wait_for(lock, idle_lifetime, [this] { return !m_jobs.empty(); });
        --m_idle;
        if (!woken) {
            --m_threads;
            return;
        }
        auto job = std::move(m_jobs.front());
        m_jobs.pop_front();
        lock.unlock();
        job();
        job = nullptr;  // what the job holds goes before the worker waits again
        lock.lock();
    }
}

IoPool& IoPool::shared() {
    static IoPool* pool = new IoPool();
    return *pool;
}

std::expected<void, std::string> Lane::submit(std::function<void()> job) {
    // The lock is held while a worker is asked for, so that no job joins the queue of an
    // idle lane whose worker could not start.
    std::lock_guard lock(m_mutex);
    m_jobs.push_back(std::move(job));
    if (m_running) return {};
    auto spawned = m_pool.spawn([self = shared_from_this()] { self->drain(); });
    if (!spawned) {
        m_jobs.pop_back();
        return spawned;
    }
    m_running = true;
    return {};
}

std::expected<void, std::string> Lane::attempt_or_submit(const std::function<bool()>& attempt,
                                                         std::function<void()> job) {
    {
        std::lock_guard lock(m_mutex);
        if (m_running) {
            m_jobs.push_back(std::move(job));
            return {};
        }
        m_running = true;
    }
    const bool done = attempt();
    std::unique_lock lock(m_mutex);
    if (!done) m_jobs.push_front(std::move(job));
    if (m_jobs.empty()) {
        m_running = false;
        return {};
    }
    auto spawned = m_pool.spawn([self = shared_from_this()] { self->drain(); });
    if (spawned) return {};
    if (!done) m_jobs.pop_front();
    lock.unlock();
    // The jobs queued during the attempt were promised a worker; without one they would
    // never run.
    drain();
    return spawned;
}

void Lane::drain() {
    for (;;) {
        std::function<void()> job;
        {
            std::lock_guard lock(m_mutex);
            if (m_jobs.empty()) {
                m_running = false;
                return;
            }
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        job();
    }
}

}  // namespace space_sockets
