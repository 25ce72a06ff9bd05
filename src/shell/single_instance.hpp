#pragma once
// One host per user for deep links. A launch of the program whose arguments hold deep-link
// URLs first offers itself to a host that already runs; when that host takes the offer,
// the launch has nothing left to do. The host hands what it took to the application as a
// second launch (the single-instance plugins' callbacks) and as the system opening the
// application with those URLs (the deep-link component).
//
// The channel is a Unix stream socket in a folder of the user's runtime directory,
// "$XDG_RUNTIME_DIR/<identifier>/", which only the user may enter (mode 0700). It holds
// "single-instance.lock", locked (flock) by the host for as long as it runs, and
// "single-instance.sock". A socket rather than a name on the session bus: a host
// without a display or a bus still takes links, the kernel vouches for the peer's user
// (SO_PEERCRED) on both ends, and the lock tells a socket that a crashed host left behind
// from a live one, so that only the lock's holder ever replaces the socket.
//
// One offer: the launch connects, sends its message, shuts down its writing side and
// waits for "ok\n". The message is the compact JSON object
// {"args":[the launch's arguments, its program name first],"cwd":"its working folder"}
// of at most max_second_launch_message bytes. Either side drops a peer that runs as
// another user; the host drops a message that is too long, late, or not of that shape,
// and answers nothing then.

#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/unique_fd.hpp"
#include "shell/shell.hpp"

namespace shell {

// What a launch hands to the running host.
struct SecondLaunch {
    std::vector<std::string> args;  // the launch's arguments, its program name first
    std::string cwd;                // its working folder
};

inline constexpr std::size_t max_second_launch_message = 64 * 1024;
inline constexpr std::string_view single_instance_socket_name = "single-instance.sock";
inline constexpr std::string_view single_instance_lock_name = "single-instance.lock";

// The message of `launch`. Bytes that are not UTF-8 come out as U+FFFD.
std::string encode_second_launch(const SecondLaunch& launch);

// Reads a message: exactly the members "args" (an array of strings) and "cwd" (a
// string), as the strict JSON reader reads them, in at most max_second_launch_message
// bytes. The error says what is wrong. Pure; safe from any thread.
[[nodiscard]] std::expected<SecondLaunch, std::string> decode_second_launch(std::string_view bytes);

// The arguments after the program's name that the shell's URL parser reads as URLs of
// one of `schemes` (schemes compare without regard to ASCII case), serialized as the
// parser serializes them, in their order. Pure.
std::vector<std::string> deep_link_urls(const std::vector<std::string>& args, const std::vector<std::string>& schemes);

// Makes `dir` a folder that only `owner` may enter: creates it with mode 0700 when it is
// missing, refuses a link, anything but a folder and a folder of another user, and takes
// group and other permissions away from a folder of `owner`'s. The error names the path.
[[nodiscard]] std::expected<void, std::string> make_owner_only_dir(const std::filesystem::path& dir, uid_t owner);

// The channel's folder for `identifier` below $XDG_RUNTIME_DIR, made owner-only for the
// effective user. Fails when the variable is unset, empty or not an absolute path, when
// the socket's path would not fit a Unix socket address, or as make_owner_only_dir.
[[nodiscard]] std::expected<std::filesystem::path, std::string> single_instance_dir(std::string_view identifier);

// The folder's lock, which the host holds from before its start-up checks for as long as
// it runs, so that two launches at once never both become the host. Nothing when another
// process holds it; an error with the system's text when the lock file cannot be opened.
[[nodiscard]] std::expected<std::optional<base::UniqueFd>, std::string> try_lock_single_instance(
    const std::filesystem::path& dir);

// How long either side waits. A host whose thread is stuck cannot hold a launch longer
// than `answer`; a launch that dawdles cannot hold the host longer than `message`.
struct SingleInstanceTimes {
    std::chrono::milliseconds message{2000};  // the host: for the whole message
    std::chrono::milliseconds answer{5000};   // the launch: for connecting, sending and the answer
};

// What became of an offer that met no fault.
enum class Offer {
    Taken,    // the host answered "ok"
    NoHost,   // no socket, or one that nobody accepts on, as a crashed host leaves it
    Dropped,  // a host had the launch and closed without an answer: it refused it, or it
              // ended while it held the launch (its socket closes before its lock goes)
};

// Offers `launch` to the host listening in `dir`. An error when a host was there but the
// offer failed otherwise: it runs as another user (`host_uid` is the user it must run as),
// the message is too long, or no answer came in time. Blocks the calling thread for at
// most times.answer.
[[nodiscard]] std::expected<Offer, std::string> offer_to_running_host(const std::filesystem::path& dir,
                                                                      const SecondLaunch& launch,
                                                                      const SingleInstanceTimes& times = {},
                                                                      uid_t host_uid = ::geteuid());

// The host's side: a thread that accepts launches in a folder for as long as the object
// lives.
class SingleInstanceListener final {
public:
    // Called on the listener's thread with each well-formed message whose launch still
    // waits for its answer; true when the host took the launch, which is then answered
    // "ok". A launch that has gone meanwhile (it gave up, or was ended) is dropped unheard.
    using Receive = std::function<bool(SecondLaunch)>;

    // Takes the folder's lock, replaces whatever socket is there with its own and starts
    // accepting. Fails when another process holds the lock (another host listens), or
    // with the system's text. Only peers running as `peer_uid` are heard. The lock is
    // released with the listener.
    [[nodiscard]] static std::expected<std::unique_ptr<SingleInstanceListener>, std::string> start(
        const std::filesystem::path& dir, Receive receive, const SingleInstanceTimes& times = {},
        uid_t peer_uid = ::geteuid());

    // The same in a folder whose lock the caller took (try_lock_single_instance) and keeps
    // for at least as long as the listener lives; the listener neither takes nor releases
    // it. With an empty `receive` every launch is held, unanswered, until receive_with
    // names the receiver: a host listens from its first moment, before the application
    // that takes the launches exists, and a launch meanwhile waits for its answer. A held
    // launch that has gone by the time the receiver is named is not handed to it.
    [[nodiscard]] static std::expected<std::unique_ptr<SingleInstanceListener>, std::string> start_locked(
        const std::filesystem::path& dir, Receive receive, const SingleInstanceTimes& times = {},
        uid_t peer_uid = ::geteuid());

    // Hands the launches held so far, and every later one, to `receive`. Any thread.
    void receive_with(Receive receive);

    // Stops the thread (a launch being read or held is dropped), removes the socket and
    // releases the lock when the listener took it. Any thread but the listener's own.
    ~SingleInstanceListener();

    SingleInstanceListener(const SingleInstanceListener&) = delete;
    SingleInstanceListener& operator=(const SingleInstanceListener&) = delete;

private:
    SingleInstanceListener(std::filesystem::path socket, std::optional<base::UniqueFd> lock, base::UniqueFd listener,
                           base::UniqueFd stop_read, base::UniqueFd stop_write, Receive receive);
    // Both starts: `lock` is the listener's to keep, or nothing when the caller keeps it.
    [[nodiscard]] static std::expected<std::unique_ptr<SingleInstanceListener>, std::string> listen_at(
        const std::filesystem::path& dir, std::optional<base::UniqueFd> lock, Receive receive,
        const SingleInstanceTimes& times, uid_t peer_uid);
    void accept_loop(SingleInstanceTimes times, uid_t peer_uid);
    void serve(int connection, SingleInstanceTimes times, uid_t peer_uid);
    // The receiver, once there is one; nothing when the listener is stopping first.
    std::optional<Receive> wait_for_receiver();

    std::filesystem::path m_socket;
    std::optional<base::UniqueFd> m_lock;  // only when the listener took the lock itself
    base::UniqueFd m_listener;
    base::UniqueFd m_stop_read;   // readable once the destructor asks the thread to stop
    base::UniqueFd m_stop_write;

    std::mutex m_mutex;
    std::condition_variable m_receiver_set;
    Receive m_receive;        // guarded by m_mutex; empty while launches are held
    bool m_stopping = false;  // guarded by m_mutex

    std::thread m_thread;
};

// The receiver that hands launches to the application of `app`: on the main thread and
// after the tasks queued before, every plugin's second-instance callback with the
// launch's arguments and folder (which brings the main window forward), then, when the
// launch holds URLs of the schemes in the context's "deep-link" settings, the deep-link
// component's opening with them. A launch without such URLs is the user starting the
// program again, as the desktop re-opens a running application, and is taken silently;
// one with URLs is logged in one line, without them. Not taken once the event loop has
// ended.
SingleInstanceListener::Receive hand_to_application(App app);

// The system opened the application with `urls`: the deep-link component gets them on
// the main thread, after the tasks queued before (so, before the loop runs, after the
// set-up and Ready). Nothing happens for an empty list. Fails once the loop has ended.
[[nodiscard]] std::expected<void, std::string> open_with_urls(App app, std::vector<std::string> urls);

}  // namespace shell
