#pragma once
// The blocking pool of the gateways' socket I/O, apart from the task pool: a read may wait
// for its peer without end, and 512 connections may each have a read and a write waiting
// at once, so the reads and writes must never take the task pool's few workers.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace space_sockets {

// Threads started on demand: a job runs on an idle worker or, when none is idle, on a new
// one, so no job waits behind another that blocks. A worker that stays idle for a while
// ends. The number of threads is bounded by the callers: every job of the gateways runs in
// a Lane, and there are at most two lanes per registered connection.
class IoPool final {
public:
    IoPool() = default;
    IoPool(const IoPool&) = delete;
    IoPool& operator=(const IoPool&) = delete;

    // Runs `job` on a worker. Any thread. Fails with the system's text when no worker is
    // idle and no thread can be started; the job is then dropped without running.
    [[nodiscard]] std::expected<void, std::string> spawn(std::function<void()> job);

    // Threads running now (busy or idle); for tests and benchmarks.
    std::size_t threads() const;

    // The pool of the gateways, never destroyed: its workers are detached.
    static IoPool& shared();

private:
    void work();

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;  // guarded by m_mutex
    std::size_t m_idle = 0;                    // guarded by m_mutex: workers waiting for a job
    std::size_t m_threads = 0;                 // guarded by m_mutex
};

// Jobs that take turns: each runs after the one before it has finished, in the order they
// were submitted, on a worker of the pool. A connection has one lane for reads and one
// for writes, so that reads on one connection take turns, writes take turns, and a read
// and a write run at the same time.
class Lane final : public std::enable_shared_from_this<Lane> {
public:
    explicit Lane(IoPool& pool) : m_pool(pool) {}

    // Queues `job`. Any thread. Fails with the pool's error when the lane was idle and no
    // worker could take it; the job is then dropped without running.
    [[nodiscard]] std::expected<void, std::string> submit(std::function<void()> job);

    // Runs `attempt` at once on the caller's thread when the lane is idle: I/O that need
    // not wait then skips the hand-over to a worker. Meanwhile the lane counts as busy, so
    // that jobs submitted during the attempt queue behind it. When the lane is busy, or
    // `attempt` returns false (it would have had to wait), `job` is queued, ahead of any
    // job submitted during the attempt. Any thread. Fails as submit() does; should no
    // worker start for jobs that others queued during the attempt, they run on this thread.
    [[nodiscard]] std::expected<void, std::string> attempt_or_submit(const std::function<bool()>& attempt,
                                                                     std::function<void()> job);

private:
    void drain();

    IoPool& m_pool;
    std::mutex m_mutex;
    std::deque<std::function<void()>> m_jobs;  // guarded by m_mutex
    bool m_running = false;                    // guarded by m_mutex: a worker drains the lane
};

}  // namespace space_sockets
