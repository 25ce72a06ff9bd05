#pragma once
// Jobs, a data directory in a temporary folder, an application on the headless shell
// that runs version 1.4.0, and a loopback client for the update-control tests.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "base/json.hpp"
#include "base/semver.hpp"
#include "base/unique_fd.hpp"
#include "shell/harness.hpp"
#include "support/env.hpp"
#include "support/temp_dir.hpp"
#include "updater/jobs/control.hpp"
#include "updater/jobs/job.hpp"
#include "updater_fixture.hpp"

namespace jobs_test {

using updater::jobs::Phase;
using updater::jobs::UpdateJob;

inline constexpr const char* kRunning = "1.4.0";

using test_support::ScopedEnv;

// A job as the sidecar's submission makes it, in `phase`.
inline UpdateJob job_in(Phase phase, std::string version = "1.5.0", std::uint64_t revision = 3) {
    UpdateJob job;
    job.id = "job-1";
    job.channel = "stable";
    job.version = std::move(version);
    job.previous_version = "1.3.0";
    job.phase = phase;
    job.created_at = "2024-06-01T00:00:00.000Z";
    job.updated_at = "2024-06-01T00:00:05.000Z";
    job.revision = revision;
    return job;
}

inline shell::AppContext running_context() {
    auto context = shell::headless::minimal_context();
    context.package.version = base::parse_semver(kRunning).value();
    return context;
}

// A gate that a thread waits at until the test opens it. Shared, so that a detached
// thread that still waits when the test ends never touches a destroyed object.
class Gate {
public:
    void wait() {
        std::unique_lock lock(m_mutex);
        m_opened.wait(lock, [&] { return m_open; });
    }
    void open() {
        {
            std::lock_guard lock(m_mutex);
            m_open = true;
        }
        m_opened.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_opened;
    bool m_open = false;
};

// An application running version 1.4.0 with a data directory in a temporary folder
// (KELO_HOME_DIR), stamping changes with a hand-driven clock.
class JobsFixture : public ::testing::Test {
protected:
    test_support::TempDir dir;
    ScopedEnv home_dir{"KELO_HOME_DIR", dir.path().string()};
    base::ManualClock clock{updater_test::kStart};
    shell::headless::Harness harness{shell::Builder(), running_context()};

    shell::App app() const { return harness.app(); }
    std::filesystem::path job_path() const { return dir.path() / "updates" / "desktop-job.json"; }

    // Manages an UpdateControl holding `job`, saving to job_path().
    std::shared_ptr<updater::jobs::UpdateControl> manage_control(std::optional<UpdateJob> job) {
        auto control = std::make_shared<updater::jobs::UpdateControl>(1, "token", job_path(), std::move(job), clock);
        app().manage(control);
        return control;
    }

    // manage_control, with the job file holding `job` too.
    std::shared_ptr<updater::jobs::UpdateControl> control_with(std::optional<UpdateJob> job) {
        if (job) test_support::write_file(job_path(), updater::jobs::to_text(*job), 0600);
        return manage_control(std::move(job));
    }

    // Every "update:job" payload sent so far, compact; fails the test for other events.
    std::vector<std::string> job_events() const {
        std::vector<std::string> payloads;
        for (const auto& emitted : harness.emits()) {
            EXPECT_EQ(emitted.event, "update:job");
            EXPECT_FALSE(emitted.target.has_value());
            payloads.push_back(base::to_json_compact(emitted.payload));
        }
        return payloads;
    }
};

// One client connection to 127.0.0.1:port that gives up a read after `receive_limit`
// (10 s unless told), so that a service that never answers fails the test instead of
// hanging it.
class Client {
public:
    explicit Client(std::uint16_t port, std::chrono::seconds receive_limit = std::chrono::seconds(10))
        : m_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        timeval limit{static_cast<time_t>(receive_limit.count()), 0};
        ::setsockopt(m_fd.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        m_connected = ::connect(m_fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }

    bool connected() const { return m_connected; }

    void send(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t sent = ::send(m_fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent <= 0) return;
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        }
    }

    // Ends the client's side of the stream; the reply can still be read.
    void finish_sending() { ::shutdown(m_fd.get(), SHUT_WR); }

    // Everything the service sends until it closes the connection.
    std::string receive_all() {
        std::string text;
        char buffer[4096];
        ssize_t got;
        while ((got = ::recv(m_fd.get(), buffer, sizeof buffer, 0)) > 0) text.append(buffer, static_cast<std::size_t>(got));
        return text;
    }

    // Waits, up to the receive time-out, for the service to end the connection without
    // a word: true when the stream ended or was reset before any byte came; false when a
    // byte came or the time-out passed first.
    bool ends_without_reply() {
        char byte = 0;
        const ssize_t got = ::recv(m_fd.get(), &byte, 1, 0);
        return got == 0 || (got < 0 && errno == ECONNRESET);
    }

    // Sends `bytes` and returns the whole reply.
    std::string exchange(std::string_view bytes) {
        send(bytes);
        return receive_all();
    }

    void close() { m_fd.reset(); }

private:
    base::UniqueFd m_fd;
    bool m_connected = false;
};

}  // namespace jobs_test
