#include "shell/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "base/error.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "base/thread.hpp"
#include "shell/deep_link.hpp"
#include "shell/runtime.hpp"
#include "shell/url.hpp"

namespace shell {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

namespace {

constexpr std::string_view answer_taken = "ok\n";

std::string path_text(const fs::path& path) { return base::display(path); }

std::string failure(const fs::path& path, int errnum) { return path_text(path) + ": " + base::os_error_text(errnum); }

// The address of the socket at `path`, or nothing when the path does not fit one.
std::optional<sockaddr_un> socket_address(const fs::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string& native = path.native();
    if (native.size() >= sizeof address.sun_path) return std::nullopt;
    std::memcpy(address.sun_path, native.data(), native.size());
    return address;
}

// The user id of the process at the other end of `fd`, as the kernel recorded it when
// the two were connected.
std::optional<uid_t> peer_uid_of(int fd) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return std::nullopt;
    return credentials.uid;
}

enum class Wait { Ready, TimedOut, Stopped };

// Waits until `fd` is ready for `events`, `until` has passed, or `stop_fd` (when it is
// not negative) becomes readable. A hang-up or an error counts as ready: the next call on
// `fd` reports it. Signals are waited through.
Wait wait_for(int fd, short events, steady_clock::time_point until, int stop_fd = -1) {
    while (true) {
        const auto left = std::chrono::ceil<milliseconds>(until - steady_clock::now());
        if (left.count() <= 0) return Wait::TimedOut;
        // poll ignores an entry whose descriptor is negative. A wait without end is taken
        // a minute at a time, which poll's int of milliseconds can hold.
        pollfd entries[2] = {{fd, events, 0}, {stop_fd, POLLIN, 0}};
        const int ready = ::poll(entries, 2, static_cast<int>(std::min<std::int64_t>(left.count(), 60'000)));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return Wait::Ready;
        if (entries[1].revents != 0) return Wait::Stopped;
        if (entries[0].revents != 0) return Wait::Ready;
    }
}

// Whether the launch at the other end of `connection` has closed it. Having sent its
// message, a launch shuts down only its writing side; a hang-up means that it closed the
// connection as a whole, as it does when it stops waiting for the answer or ends.
bool launcher_gone(int connection) {
    pollfd entry{connection, POLLOUT, 0};
    while (::poll(&entry, 1, 0) < 0) {
        if (errno != EINTR) return false;
    }
    return (entry.revents & (POLLHUP | POLLERR)) != 0;
}

}  // namespace

std::string encode_second_launch(const SecondLaunch& launch) {
    return base::to_json_compact(base::Json{{"args", launch.args}, {"cwd", launch.cwd}});
}

std::expected<SecondLaunch, std::string> decode_second_launch(std::string_view bytes) {
    if (bytes.size() > max_second_launch_message) {
        return std::unexpected("the message is longer than " + std::to_string(max_second_launch_message) + " bytes");
    }
    auto parsed = base::parse_json_strict(bytes);
    if (!parsed) return std::unexpected(parsed.error());
    const base::Json& message = *parsed;
    if (!message.is_object()) return std::unexpected(std::string("the message is not a JSON object"));
    SecondLaunch launch;
    bool has_args = false, has_cwd = false;
    for (const auto& [key, value] : message.items()) {
        if (key == "args") {
            if (!value.is_array()) return std::unexpected(std::string("\"args\" is not an array"));
            for (const auto& argument : value) {
                if (!argument.is_string()) return std::unexpected(std::string("an argument is not a string"));
                launch.args.push_back(argument.get<std::string>());
            }
            has_args = true;
        } else if (key == "cwd") {
            if (!value.is_string()) return std::unexpected(std::string("\"cwd\" is not a string"));
            launch.cwd = value.get<std::string>();
            has_cwd = true;
        } else {
            return std::unexpected("unknown member \"" + base::abbreviate(key) + "\"");
        }
    }
    if (!has_args) return std::unexpected(std::string("\"args\" is missing"));
    if (!has_cwd) return std::unexpected(std::string("\"cwd\" is missing"));
    return launch;
}

std::vector<std::string> deep_link_urls(const std::vector<std::string>& args, const std::vector<std::string>& schemes) {
    std::vector<std::string> urls;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const auto url = parse_url(args[i]);
        if (!url) continue;
        for (const auto& scheme : schemes) {
            // The parser gives the scheme in lowercase.
            if (url->scheme == base::ascii_lower(scheme)) {
                urls.push_back(url->href);
                break;
            }
        }
    }
    return urls;
}

std::expected<void, std::string> make_owner_only_dir(const fs::path& dir, uid_t owner) {
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(failure(dir, errno));
    // Opened without following a link, so that the checks below are about the folder itself.
    const base::UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return std::unexpected(failure(dir, errno));
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) return std::unexpected(failure(dir, errno));
    if (status.st_uid != owner) {
        return std::unexpected(path_text(dir) + " belongs to user " + std::to_string(status.st_uid));
    }
    if ((status.st_mode & 07777) != 0700 && ::fchmod(fd.get(), 0700) != 0) return std::unexpected(failure(dir, errno));
    return {};
}

std::expected<fs::path, std::string> single_instance_dir(std::string_view identifier) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime == '\0') return std::unexpected(std::string("XDG_RUNTIME_DIR is not set"));
    const fs::path base_dir(runtime);
    if (!base_dir.is_absolute()) return std::unexpected(std::string("XDG_RUNTIME_DIR is not an absolute path"));
    const fs::path dir = base_dir / identifier;
    if (!socket_address(dir / single_instance_socket_name)) {
        return std::unexpected(path_text(dir / single_instance_socket_name) + " is too long for a socket");
    }
    if (auto made = make_owner_only_dir(dir, ::geteuid()); !made) return std::unexpected(made.error());
    return dir;
}

std::expected<Offer, std::string> offer_to_running_host(const fs::path& dir, const SecondLaunch& launch,
                                                        const SingleInstanceTimes& times, uid_t host_uid) {
    const auto until = steady_clock::now() + times.answer;
    const std::string message = encode_second_launch(launch);
    if (message.size() > max_second_launch_message) {
        return std::unexpected("the launch's message is longer than " + std::to_string(max_second_launch_message) +
                               " bytes");
    }
    const fs::path path = dir / single_instance_socket_name;
    const auto address = socket_address(path);
    if (!address) return std::unexpected(path_text(path) + " is too long for a socket");

    const base::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return std::unexpected(failure(path, errno));
    // A host whose queue of connections is full makes connect wait; not for longer than this.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(times.answer);
    const timeval limit{static_cast<time_t>(seconds.count()),
                        static_cast<suseconds_t>(std::chrono::microseconds(times.answer - seconds).count())};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    while (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
        if (errno == EINTR) continue;
        // No socket, or one that nobody accepts on any more.
        if (errno == ENOENT || errno == ECONNREFUSED) return Offer::NoHost;
        if (errno == EAGAIN || errno == EINPROGRESS) {
            return std::unexpected("the host listening at " + path_text(path) + " accepted no connection in time");
        }
        return std::unexpected(failure(path, errno));
    }
    const auto host = peer_uid_of(fd.get());
    if (!host) return std::unexpected(failure(path, errno));
    if (*host != host_uid) {
        return std::unexpected("the process listening at " + path_text(path) + " runs as user " +
                               std::to_string(*host));
    }
    if (::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) | O_NONBLOCK) != 0) {
        return std::unexpected(failure(path, errno));
    }

    const std::string no_answer = "the running host did not answer within " + std::to_string(times.answer.count()) + " ms";
    std::size_t sent = 0;
    while (sent < message.size()) {
        if (wait_for(fd.get(), POLLOUT, until) != Wait::Ready) return std::unexpected(no_answer);
        const ssize_t n = ::send(fd.get(), message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        // A host that refuses the launch (one that hears only its own user, say) or ends
        // closes the connection, before or while the message goes out: the same as a
        // closed connection where the answer should come.
        if (n < 0 && (errno == EPIPE || errno == ECONNRESET)) break;
        if (n < 0) return std::unexpected("the running host dropped the launch: " + base::os_error_text(errno));
        sent += static_cast<std::size_t>(n);
    }
    ::shutdown(fd.get(), SHUT_WR);

    std::string answer;
    char buffer[16];
    while (answer.size() <= answer_taken.size()) {
        if (wait_for(fd.get(), POLLIN, until) != Wait::Ready) return std::unexpected(no_answer);
        const ssize_t n = ::recv(fd.get(), buffer, sizeof buffer, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        // A host that ends resets the connections it had not accepted yet.
        if (n <= 0) break;
        answer.append(buffer, static_cast<std::size_t>(n));
    }
    if (answer.empty()) return Offer::Dropped;
    if (answer != answer_taken) return std::unexpected(std::string("the running host gave an unknown answer"));
    return Offer::Taken;
}

std::expected<std::optional<base::UniqueFd>, std::string> try_lock_single_instance(const fs::path& dir) {
    const fs::path lock_path = dir / single_instance_lock_name;
    base::UniqueFd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!lock) return std::unexpected(failure(lock_path, errno));
    while (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno == EWOULDBLOCK) return std::optional<base::UniqueFd>();
        return std::unexpected(failure(lock_path, errno));
    }
    return std::optional<base::UniqueFd>(std::move(lock));
}

std::expected<std::unique_ptr<SingleInstanceListener>, std::string> SingleInstanceListener::start(
    const fs::path& dir, Receive receive, const SingleInstanceTimes& times, uid_t peer_uid) {
    auto lock = try_lock_single_instance(dir);
    if (!lock) return std::unexpected(lock.error());
    if (!*lock) return std::unexpected("another host listens in " + path_text(dir));
    return listen_at(dir, std::move(*lock), std::move(receive), times, peer_uid);
}

std::expected<std::unique_ptr<SingleInstanceListener>, std::string> SingleInstanceListener::start_locked(
    const fs::path& dir, Receive receive, const SingleInstanceTimes& times, uid_t peer_uid) {
    return listen_at(dir, std::nullopt, std::move(receive), times, peer_uid);
}

std::expected<std::unique_ptr<SingleInstanceListener>, std::string> SingleInstanceListener::listen_at(
    const fs::path& dir, std::optional<base::UniqueFd> lock, Receive receive, const SingleInstanceTimes& times,
    uid_t peer_uid) {
    // Whatever socket is here was left by a host that no longer holds the lock.
    const fs::path path = dir / single_instance_socket_name;
    const auto address = socket_address(path);
    if (!address) return std::unexpected(path_text(path) + " is too long for a socket");
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return std::unexpected(failure(path, errno));
    base::UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!listener) return std::unexpected(failure(path, errno));
    if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 ||
        ::listen(listener.get(), 16) != 0) {
        const int error = errno;
        ::unlink(path.c_str());
        return std::unexpected(failure(path, error));
    }
    int stop[2];
    if (::pipe2(stop, O_CLOEXEC | O_NONBLOCK) != 0) {
        const int error = errno;
        ::unlink(path.c_str());
        return std::unexpected(std::string("cannot make a pipe: ") + base::os_error_text(error));
    }
    std::unique_ptr<SingleInstanceListener> made(new SingleInstanceListener(path, std::move(lock), std::move(listener),
                                                                            base::UniqueFd(stop[0]),
                                                                            base::UniqueFd(stop[1]), std::move(receive)));
    auto thread = base::try_start_thread("single-instance", [raw = made.get(), times, peer_uid] {
        raw->accept_loop(times, peer_uid);
    });
    // The destructor then finds no thread to join, and removes the socket.
    if (!thread) return std::unexpected("cannot start the listener's thread: " + thread.error());
    made->m_thread = std::move(*thread);
    return made;
}

SingleInstanceListener::SingleInstanceListener(fs::path socket, std::optional<base::UniqueFd> lock,
                                               base::UniqueFd listener, base::UniqueFd stop_read,
                                               base::UniqueFd stop_write, Receive receive)
    : m_socket(std::move(socket)),
      m_lock(std::move(lock)),
      m_listener(std::move(listener)),
      m_stop_read(std::move(stop_read)),
      m_stop_write(std::move(stop_write)),
      m_receive(std::move(receive)) {}

SingleInstanceListener::~SingleInstanceListener() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_receiver_set.notify_all();
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(m_stop_write.get(), &byte, 1);
    if (m_thread.joinable()) m_thread.join();
    // Still ours: no other host binds here while the lock is held, by this listener (it
    // is released below) or by whoever started it.
    ::unlink(m_socket.c_str());
}

void SingleInstanceListener::receive_with(Receive receive) {
    {
        std::lock_guard lock(m_mutex);
        m_receive = std::move(receive);
    }
    m_receiver_set.notify_all();
}

std::optional<SingleInstanceListener::Receive> SingleInstanceListener::wait_for_receiver() {
    std::unique_lock lock(m_mutex);
    m_receiver_set.wait(lock, [&] { return m_stopping || static_cast<bool>(m_receive); });
    if (m_stopping) return std::nullopt;
    return m_receive;
}

void SingleInstanceListener::accept_loop(SingleInstanceTimes times, uid_t peer_uid) {
    constexpr auto forever = steady_clock::time_point::max();
    while (true) {
        if (wait_for(m_listener.get(), POLLIN, forever, m_stop_read.get()) == Wait::Stopped) return;
        const base::UniqueFd connection(::accept4(m_listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (connection) {
            serve(connection.get(), times, peer_uid);
            continue;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) continue;
        // Out of descriptors or memory: a moment's rest instead of a busy loop.
        base::log("[single-instance] cannot accept a second launch: " + base::os_error_text(errno));
        if (wait_for(-1, 0, steady_clock::now() + milliseconds(200), m_stop_read.get()) == Wait::Stopped) return;
    }
}

void SingleInstanceListener::serve(int connection, SingleInstanceTimes times, uid_t peer_uid) {
    const auto peer = peer_uid_of(connection);
    if (!peer || *peer != peer_uid) {
        base::log("[single-instance] refused a connection of " +
                  (peer ? "user " + std::to_string(*peer) : std::string("an unknown user")));
        return;
    }
    const auto until = steady_clock::now() + times.message;
    std::string message;
    char buffer[4096];
    while (true) {
        const Wait waited = wait_for(connection, POLLIN, until, m_stop_read.get());
        if (waited == Wait::Stopped) return;
        if (waited == Wait::TimedOut) {
            base::log("[single-instance] refused a second launch: no whole message within " +
                      std::to_string(times.message.count()) + " ms");
            return;
        }
        // Never more than one byte past the limit, which is enough to know it is passed.
        const std::size_t room = std::min(sizeof buffer, max_second_launch_message + 1 - message.size());
        const ssize_t n = ::recv(connection, buffer, room, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n < 0) return;
        if (n == 0) break;
        message.append(buffer, static_cast<std::size_t>(n));
        if (message.size() > max_second_launch_message) {
            base::log("[single-instance] refused a second launch: its message is longer than " +
                      std::to_string(max_second_launch_message) + " bytes");
            return;
        }
    }
    auto launch = decode_second_launch(message);
    if (!launch) {
        base::log("[single-instance] refused a second launch: " + launch.error());
        return;
    }
    // A launch that comes while the host is still starting waits here, unanswered, until
    // the application can take it; the launch's own bound decides how long it waits.
    const auto receive = wait_for_receiver();
    if (!receive) return;
    // One that gave up meanwhile, at that bound, may have shown the conflict dialog
    // already: a window raised or links opened now would come from nowhere.
    if (launcher_gone(connection)) {
        base::log("[single-instance] dropped a second launch that ended before this host could take it");
        return;
    }
    if (!(*receive)(std::move(*launch))) return;
    // Three bytes always fit the fresh socket's buffer; a launch that left already misses nothing.
    [[maybe_unused]] const auto sent = ::send(connection, answer_taken.data(), answer_taken.size(), MSG_NOSIGNAL);
}

SingleInstanceListener::Receive hand_to_application(App app) {
    return [app](SecondLaunch launch) {
        const auto urls = deep_link_urls(launch.args, deep_link_schemes(app.context().plugins));
        const auto runtime = app.runtime();
        if (!runtime) return false;
        const std::size_t count = urls.size();
        auto posted = runtime->post([app, launch = std::move(launch), urls] {
            if (const auto owner = app.runtime()) owner->deliver_second_instance(launch.args, launch.cwd);
            if (urls.empty()) return;
            if (const auto links = app.try_state<DeepLinks>()) links->opened(urls);
        });
        if (!posted) return false;
        if (count == 0) return true;
        base::log("[single-instance] a second launch handed over " + std::to_string(count) +
                  (count == 1 ? " URL" : " URLs"));
        return true;
    };
}

std::expected<void, std::string> open_with_urls(App app, std::vector<std::string> urls) {
    if (urls.empty()) return {};
    const auto runtime = app.runtime();
    if (!runtime) return std::unexpected(std::string("the event loop has ended"));
    return runtime->post([app, urls = std::move(urls)] {
        if (const auto links = app.try_state<DeepLinks>()) links->opened(urls);
    });
}

}  // namespace shell
