#pragma once
// The sidecar child process: spawning it in a process group of its own, asking whether
// it has ended, stopping it, and removing what its group leaves behind.

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/unique_fd.hpp"

namespace process {

using std::chrono::nanoseconds;
using SteadyTime = std::chrono::steady_clock::time_point;

inline constexpr nanoseconds default_poll_interval = std::chrono::milliseconds(50);

struct SpawnOptions {
    // A path, or a bare name that is looked up in the host's PATH.
    std::string program;
    std::vector<std::string> args;
    // Set in the child on top of the host's own environment, in this order; a name the
    // host already has is replaced.
    std::vector<std::pair<std::string, std::string>> env;
};

namespace detail {
struct ExitWatch;
}

// The host's handle of a child that leads its own process group (group id = process id).
// Its standard input is a pipe whose writing end the handle holds and never writes to;
// standard output and standard error are the host's own.
//
// A waiter thread collects the child's exit status the moment it ends and notes that
// moment, so the status stays available to every later query and the process id is
// never signalled once it may belong to another process. Destroying the handle closes
// the pipe end; it neither signals nor waits for the child.
//
// All methods are safe from any thread.
class SidecarProcess final {
public:
    // Starts `options.program` with `options.args` in a new process group, with an empty
    // signal mask and default signal dispositions. Fails with the spawn's I/O error (for
    // example not found when the program does not exist).
    static base::IoResult<SidecarProcess> spawn(const SpawnOptions& options);

    SidecarProcess(SidecarProcess&&) noexcept = default;
    SidecarProcess& operator=(SidecarProcess&&) noexcept = default;
    ~SidecarProcess();

    pid_t pid() const { return m_pid; }

    // Without blocking: the raw wait status once the child has ended, nothing while it
    // runs, or the error that kept the status from being collected.
    base::IoResult<std::optional<int>> try_wait() const;
    // Like try_wait, waiting up to `timeout` for the end.
    base::IoResult<std::optional<int>> wait_for(nanoseconds timeout) const;
    // Waits without a limit for the end.
    base::IoResult<int> wait() const;

    // When the child ended (monotonic clock), once it has ended.
    std::optional<SteadyTime> ended_at() const;

    // Sends `signal` to the child's process group; when the group cannot be signalled,
    // to the child alone, but only while its exit status has not been collected. `name`
    // names the group in the failure line. Returns true when either was signalled.
    bool signal_group_or_child(int signal, std::string_view name) const;

private:
    SidecarProcess(pid_t pid, base::UniqueFd stdin_pipe, std::shared_ptr<detail::ExitWatch> watch);

    pid_t m_pid = -1;
    base::UniqueFd m_stdin;
    std::shared_ptr<detail::ExitWatch> m_watch;
};

// Renders a duration the way the stop and clean-up lines show it: "5s", "1.5s", "200ms",
// "0ns".
std::string format_duration(nanoseconds duration);

// Sends `signal` to process group `group`. Returns true on success. On failure returns
// false and, unless the group no longer exists, logs
// "Failed to signal <name> process group <group> with signal <signal>: <error>".
// Group ids 0 and 1 (the caller's own group, every process) are refused as invalid.
bool signal_process_group(pid_t group, int signal, std::string_view name);

// Stops the child: SIGTERM to its group (or to it alone), up to `timeout` for it to end,
// then "Sidecar did not exit within <timeout>, sending SIGKILL", SIGKILL the same way and
// a wait without a limit. Fails with the message of a failed wait.
std::expected<void, std::string> kill_with_timeout(const SidecarProcess& child, nanoseconds timeout);

// Removes what is left in the group of a child that has ended and been collected: logs
// "Killing <name> process group: PGID <group>", sends SIGTERM to the group, probes it
// every `poll` until it is gone, and after `timeout` logs
// "<name> process group <group> did not exit within <timeout>, sending SIGKILL" and sends
// SIGKILL. Only the group is signalled, never the lone process id.
void cleanup_process_group(pid_t group, nanoseconds timeout, std::string_view name,
                           nanoseconds poll = default_poll_interval);

}  // namespace process
