#pragma once
// Child processes that lead a process group of their own: spawning them, asking whether
// they have ended, stopping them with their group, removing what a group leaves behind,
// and running a program to its end within a time limit.

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.hpp"
#include "base/error.hpp"
#include "base/unique_fd.hpp"

namespace process {

using std::chrono::nanoseconds;
using SteadyTime = std::chrono::steady_clock::time_point;

inline constexpr nanoseconds default_poll_interval = std::chrono::milliseconds(50);

// How a timed wait reads the time, lets it pass, and how often it looks again. The
// defaults are the real clock and sleeper; tests pass a ManualClock and ManualSleeper.
struct Pacing {
    const base::Clock& clock = base::Clock::system();
    base::Sleeper& sleeper = base::RealSleeper::shared();
    nanoseconds poll = default_poll_interval;
};

// Where the child's standard input comes from.
enum class Input {
    // A pipe whose writing end the handle holds, and never writes to, while it lives.
    HeldPipe,
    // /dev/null: a read gives the end of input at once.
    Null,
};

// Where the child's standard output or standard error goes.
enum class Output {
    Inherit,
    Null,
    // A pipe whose reading end the handle gives out once (Child::take_stdout).
    Pipe,
};

struct SpawnOptions {
    // A path, or a bare name that is looked up in the host's PATH.
    std::string program;
    std::vector<std::string> args;
    // Set in the child on top of the host's own environment, in this order; a name the
    // host already has is replaced.
    std::vector<std::pair<std::string, std::string>> env;
    Input stdin_from = Input::HeldPipe;
    Output stdout_to = Output::Inherit;
    // Pipe is offered for standard output only; spawn refuses it here.
    Output stderr_to = Output::Inherit;
    // Notes the moment the child ended.
    std::shared_ptr<const base::Clock> clock = base::Clock::shared_system();
};

namespace detail {
struct ExitWatch;
}

// The host's handle of a child that leads its own process group (group id = process id).
//
// A waiter thread collects the child's exit status the moment it ends and notes that
// moment, so the status stays available to every later query and the process id is
// never signalled once it may belong to another process. Destroying the handle closes
// the host's pipe ends; it neither signals nor waits for the child.
//
// All methods are safe from any thread.
class Child final {
public:
    // Starts `options.program` with `options.args` in a new process group, with an empty
    // signal mask and default signal dispositions. Fails with the spawn's I/O error (for
    // example not found when the program does not exist).
    [[nodiscard]] static base::IoResult<Child> spawn(const SpawnOptions& options);

    Child(Child&&) noexcept = default;
    Child& operator=(Child&&) noexcept = default;
    ~Child();

    pid_t pid() const { return m_pid; }

    // Without blocking: the raw wait status once the child has ended, nothing while it
    // runs, or the error that kept the status from being collected.
    [[nodiscard]] base::IoResult<std::optional<int>> try_wait() const;
    // Waits without a limit for the end.
    [[nodiscard]] base::IoResult<int> wait() const;

    // When the child ended (on the clock of its spawn options), once it has ended.
    std::optional<SteadyTime> ended_at() const;

    // The reading end of the child's standard output when it was spawned with
    // Output::Pipe; an invalid descriptor otherwise and after the first call.
    base::UniqueFd take_stdout();

    // Sends `signal` to the child's process group; when the group cannot be signalled,
    // to the child alone, but only while its exit status has not been collected. `name`
    // names the group in the failure line. Returns true when either was signalled.
    bool signal_group_or_child(int signal, std::string_view name) const;

private:
    Child(pid_t pid, base::UniqueFd stdin_pipe, base::UniqueFd stdout_pipe, std::shared_ptr<detail::ExitWatch> watch);

    pid_t m_pid = -1;
    base::UniqueFd m_stdin;
    base::UniqueFd m_stdout;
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

// Probes `group` with signal 0, the first time at once and then every poll, until the
// probe finds no such group or `limit` has passed. True when the group is gone.
bool wait_for_group_exit(pid_t group, nanoseconds limit, const Pacing& pacing = {});

enum class TerminationMode {
    // SIGTERM, then the grace period for the child to end, then SIGKILL.
    Graceful,
    // SIGTERM, then SIGKILL at once unless the child has already ended.
    Forceful,
};

struct StopTimeouts {
    // Between SIGTERM and SIGKILL (not used by a forceful stop).
    nanoseconds grace;
    // For the group to be gone after it was sent SIGKILL.
    nanoseconds killed_group;
};

// Stops the child: SIGTERM to its group (or to it alone), then by `mode` up to the grace
// period for it to end, then "Sidecar did not exit within <grace>, sending SIGKILL" (a
// forceful stop says 0ns), SIGKILL the same way and a wait without a limit. Once the
// child has ended, whatever is left in its group gets SIGKILL, and the stop waits up to
// `timeouts.killed_group` for the group to be gone: a process that ignores SIGTERM must
// not outlive the stop holding what the next child needs. Fails with the message of a
// failed wait.
[[nodiscard]] std::expected<void, std::string> kill_with_timeout(const Child& child, TerminationMode mode,
                                                                 const StopTimeouts& timeouts,
                                                                 const Pacing& pacing = {});

// Removes what is left in the group of a child that has ended and been collected: logs
// "Killing <name> process group: PGID <group>", sends SIGTERM to the group and probes it
// until it is gone; after `timeouts.grace` logs
// "<name> process group <group> did not exit within <grace>, sending SIGKILL", sends
// SIGKILL and waits up to `timeouts.killed_group` for the group to be gone. Only the
// group is signalled, never the lone process id.
void cleanup_process_group(pid_t group, const StopTimeouts& timeouts, std::string_view name,
                           const Pacing& pacing = {});

// A program that ran to its end.
struct Finished {
    // The raw wait status.
    int status = 0;
    // All it wrote to its standard output.
    std::string output;
};

// Runs `options` with its standard output captured until it has closed its output and
// ended. When that has not happened within `limit`, its whole group gets SIGKILL, it is
// collected and the result is nothing. Fails when it cannot be spawned or its end cannot
// be collected.
[[nodiscard]] base::IoResult<std::optional<Finished>> run_to_end(SpawnOptions options, nanoseconds limit,
                                                                 const Pacing& pacing = {});

}  // namespace process
