// The hand-over of a launch's deep links to the running host: the message, the owner-only
// folder, and the listener and the offer over real Unix sockets.

#include "shell/single_instance.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <future>
#include <mutex>

#include "shell/deep_link.hpp"
#include "shell/harness.hpp"
#include "support/case_name.hpp"
#include "support/env.hpp"
#include "support/process_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using shell::SecondLaunch;
using test_support::eventually;

// ---- The message ----

TEST(SecondLaunchMessage, carries_the_arguments_and_the_folder_there_and_back) {
    const SecondLaunch launch{{"/opt/Kelowyn.app/kelowyn", "kelo-pair://pair?code=1", "ünïcode"}, "/home/ann"};
    const std::string message = shell::encode_second_launch(launch);
    EXPECT_EQ(message, R"({"args":["/opt/Kelowyn.app/kelowyn","kelo-pair://pair?code=1","ünïcode"],"cwd":"/home/ann"})");
    const auto decoded = shell::decode_second_launch(message);
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    EXPECT_EQ(decoded->args, launch.args);
    EXPECT_EQ(decoded->cwd, launch.cwd);
}

// A command line may hold any bytes, but JSON text has to be UTF-8. The lone 0xff becomes U+FFFD,
// the three bytes EF BF BD, and the "a" before it survives.
TEST(SecondLaunchMessage, bytes_that_are_not_utf8_are_sent_as_replacement_characters) {
    const auto decoded = shell::decode_second_launch(shell::encode_second_launch({{"kelowyn", "a\xff"}, "/"}));
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    EXPECT_EQ(decoded->args[1], "a\xEF\xBF\xBD");
}

struct RefusedMessage {
    std::string name;
    std::string message;
    std::string error;  // a part of the error
};

class RefusedMessages : public ::testing::TestWithParam<RefusedMessage> {};

TEST_P(RefusedMessages, are_refused_with_what_is_wrong) {
    const auto decoded = shell::decode_second_launch(GetParam().message);
    ASSERT_FALSE(decoded.has_value());
    // Looks for a part of the error, so the rest of the wording may change without breaking the
    // cases.
    EXPECT_NE(decoded.error().find(GetParam().error), std::string::npos) << decoded.error();
}

// The too_long case puts as many letters into "cwd" as the whole message may have bytes. The JSON
// around them adds 20 more, so the text is over the limit although it is otherwise well formed.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedMessages,
    ::testing::Values(
        RefusedMessage{"not_json", "kelo-pair://x", "at line 1 column 1"},
        RefusedMessage{"empty", "", "at line 1 column 1"},
        RefusedMessage{"an_array", R"(["kelowyn"])", "not a JSON object"},
        RefusedMessage{"without_args", R"({"cwd":"/"})", "\"args\" is missing"},
        RefusedMessage{"without_cwd", R"({"args":[]})", "\"cwd\" is missing"},
        RefusedMessage{"args_not_an_array", R"({"args":"kelo-pair://x","cwd":"/"})", "\"args\" is not an array"},
        RefusedMessage{"an_argument_not_a_string", R"({"args":["kelowyn",7],"cwd":"/"})", "an argument is not a string"},
        RefusedMessage{"cwd_not_a_string", R"({"args":[],"cwd":null})", "\"cwd\" is not a string"},
        RefusedMessage{"an_unknown_member", R"({"args":[],"cwd":"/","env":{}})", "unknown member \"env\""},
        RefusedMessage{"a_repeated_member", R"({"args":[],"args":[],"cwd":"/"})", "duplicate key"},
        RefusedMessage{"trailing_text", R"({"args":[],"cwd":"/"} x)", "at line 1"},
        RefusedMessage{"too_long", R"({"args":[],"cwd":")" + std::string(shell::max_second_launch_message, 'a') + "\"}",
                       "longer than 65536 bytes"}),
    test_support::case_name);

// ---- Which arguments are deep links ----

struct UrlCase {
    std::string name;
    std::vector<std::string> args;
    std::vector<std::string> urls;
};

class DeepLinkArguments : public ::testing::TestWithParam<UrlCase> {};

// The scheme is passed without its colon. The first argument is skipped even when it looks like a
// link, because it is the program name.
TEST_P(DeepLinkArguments, are_the_urls_of_the_scheme_after_the_program_name) {
    EXPECT_EQ(shell::deep_link_urls(GetParam().args, {"kelo-pair"}), GetParam().urls);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DeepLinkArguments,
    ::testing::Values(
        UrlCase{"none", {"kelowyn"}, {}},
        UrlCase{"the_program_name_is_no_link", {"kelo-pair://x"}, {}},
        UrlCase{"one", {"kelowyn", "kelo-pair://pair?code=abc"}, {"kelo-pair://pair?code=abc"}},
        UrlCase{"several_in_their_order",
                {"kelowyn", "kelo-pair://b", "--flag", "kelo-pair:a"},
                {"kelo-pair://b", "kelo-pair:a"}},
        UrlCase{"a_scheme_in_capitals_comes_out_in_lowercase", {"kelowyn", "KELO-PAIR://Pair"}, {"kelo-pair://Pair"}},
        UrlCase{"spaces_around_and_line_breaks_inside_are_dropped",
                {"kelowyn", "  kelo-pair://pa\nir?c=1 "},
                {"kelo-pair://pair?c=1"}},
        UrlCase{"other_schemes_are_not", {"kelowyn", "https://example.com", "kelo-pairing://x", "kelo://x"}, {}},
        UrlCase{"a_path_or_a_word_is_not", {"kelowyn", "/tmp/kelo-pair:x", "kelo-pair", "notes.txt"}, {}}),
    test_support::case_name);

// ---- The owner-only folder ----

mode_t mode_of(const fs::path& path) {
    // lstat does not follow a symbolic link, so the mode reported is that of the entry itself and
    // not of what it points to.
    struct stat status {};
    ::lstat(path.c_str(), &status);
    // Drops the file type and keeps the permission bits together with set-user-ID, set-group-ID
    // and sticky, so a comparison with 0700 also notices one of those three.
    return status.st_mode & 07777;
}

TEST(OwnerOnlyDir, is_made_with_mode_0700) {
    test_support::TempDir dir;
    ASSERT_TRUE(shell::make_owner_only_dir(dir / "channel", ::geteuid()).has_value());
    EXPECT_TRUE(fs::is_directory(dir / "channel"));
    EXPECT_EQ(mode_of(dir / "channel"), 0700u);
}

TEST(OwnerOnlyDir, of_the_owner_loses_group_and_other_permissions) {
    test_support::TempDir dir;
    // The folder exists beforehand with mode 0777, set by chmod because the umask would trim the
    // mode of a newly created one. The call has to tighten it to 0700 rather than accept it as it
    // is.
    fs::create_directory(dir / "channel");
    ::chmod((dir / "channel").c_str(), 0777);
    ASSERT_TRUE(shell::make_owner_only_dir(dir / "channel", ::geteuid()).has_value());
    EXPECT_EQ(mode_of(dir / "channel"), 0700u);
}

TEST(OwnerOnlyDir, refuses_a_link_a_file_and_a_folder_of_another_user) {
    test_support::TempDir dir;
    fs::create_directory(dir / "elsewhere");
    fs::create_directory_symlink(dir / "elsewhere", dir / "link");
    test_support::write_file(dir / "file", "");
    fs::create_directory(dir / "theirs");

    // The link leads to a real folder of the same user, so the refusal has to come from looking at
    // the link itself and not at its target.
    EXPECT_FALSE(shell::make_owner_only_dir(dir / "link", ::geteuid()).has_value());
    EXPECT_FALSE(shell::make_owner_only_dir(dir / "file", ::geteuid()).has_value());
    // A test cannot give a folder away without privileges. It asks for an owner one above its own
    // user ID instead, which makes its own folder the foreign one; the error then names the real
    // owner.
    const auto theirs = shell::make_owner_only_dir(dir / "theirs", ::geteuid() + 1);
    ASSERT_FALSE(theirs.has_value());
    EXPECT_EQ(theirs.error(), (dir / "theirs").string() + " belongs to user " + std::to_string(::geteuid()));
    EXPECT_EQ(mode_of(dir / "elsewhere"), mode_of(dir / "theirs")) << "a refused folder keeps its mode";
}

TEST(SingleInstanceDir, lies_below_the_runtime_folder_under_the_identifier) {
    test_support::TempDir dir;
    test_support::ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().string());
    const auto made = shell::single_instance_dir("com.example.app");
    ASSERT_TRUE(made.has_value()) << made.error();
    EXPECT_EQ(*made, dir / "com.example.app");
    // Nothing in the test creates this folder, so the call itself must have made it, with the
    // owner-only mode.
    EXPECT_EQ(mode_of(*made), 0700u);
}

// An absent value stands for an unset variable and an empty string for one set to nothing; both
// must give the same error.
struct RuntimeDirCase {
    std::string name;
    std::optional<std::string> value;
    std::string error;
};

class UnusableRuntimeDirs : public ::testing::TestWithParam<RuntimeDirCase> {};

TEST_P(UnusableRuntimeDirs, give_no_channel) {
    test_support::ScopedEnv runtime("XDG_RUNTIME_DIR", GetParam().value);
    const auto made = shell::single_instance_dir("com.example.app");
    ASSERT_FALSE(made.has_value());
    EXPECT_NE(made.error().find(GetParam().error), std::string::npos) << made.error();
}

// The last case overflows a socket address. On Linux sun_path has 108 bytes including the closing
// zero, while "/tmp/" with 100 letters and "/com.example.app" already come to 105 + 16 = 121
// before the socket's own name.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnusableRuntimeDirs,
    ::testing::Values(RuntimeDirCase{"unset", std::nullopt, "XDG_RUNTIME_DIR is not set"},
                      RuntimeDirCase{"empty", "", "XDG_RUNTIME_DIR is not set"},
                      RuntimeDirCase{"relative", "run/user", "not an absolute path"},
                      RuntimeDirCase{"too_long_for_a_socket", "/tmp/" + std::string(100, 'r'), "too long for a socket"}),
    test_support::case_name);

// ---- The listener and the offer ----

using Offer = std::expected<shell::Offer, std::string>;
// The tests compare the whole expected value with these constants, so an offer that ended in an
// error equals none of them.
const Offer kTaken{shell::Offer::Taken};
const Offer kNoHost{shell::Offer::NoHost};
const Offer kDropped{shell::Offer::Dropped};

// A channel folder, and what its listener received.
class Channel : public ::testing::Test {
protected:
    // The folder has to exist before a test locks it or binds a socket in it. A fatal failure here
    // keeps the test body from running.
    void SetUp() override { ASSERT_TRUE(shell::make_owner_only_dir(dir, ::geteuid()).has_value()); }

    // Starts a listener that records each launch and takes it when `take` says so.
    std::unique_ptr<shell::SingleInstanceListener> listen(shell::SingleInstanceTimes times = {},
                                                          uid_t peer = ::geteuid()) {
        // `peer` is the user whose launches the listener hears. Tests that pass another ID play a
        // foreign user without having to become one.
        auto started = shell::SingleInstanceListener::start(
            dir,
            [this](SecondLaunch arrived) {
                // Runs while the test's own thread waits for the answer to its offer, hence the
                // mutex around `received`. The lambda uses the fixture through `this`, so the
                // listener must be gone before the fixture is; as a local of the test body it is.
                std::lock_guard lock(mutex);
                // Recorded before the verdict is read, so a launch that is refused through `take`
                // still counts as received.
                received.push_back(std::move(arrived));
                return take.load();
            },
            times, peer);
        // EXPECT instead of ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value. The test sees a null listener after a failure.
        EXPECT_TRUE(started.has_value()) << started.error();
        return started ? std::move(*started) : nullptr;
    }

    std::vector<SecondLaunch> launches() {
        // Returns a copy made under the lock, so a test can inspect the launches while the
        // listener goes on adding to the original.
        std::lock_guard lock(mutex);
        return received;
    }

    sockaddr_un socket_address() const {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, socket().c_str());
        return address;
    }

    // A raw connection to the socket, as a launch that does not play by the rules makes one.
    base::UniqueFd connect_raw() const {
        base::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        const sockaddr_un address = socket_address();
        // A failed connection gives back an invalid descriptor, which callers check with valid()
        // before they go on.
        if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return {};
        return fd;
    }

    // A socket listening at the channel's place that nobody accepts on, or an invalid one.
    base::UniqueFd listen_by_hand() const {
        base::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        const sockaddr_un address = socket_address();
        // bind creates the socket file, and closing the descriptor later does not remove it. With
        // the backlog of 4 a client's connect succeeds although nobody accepts. The tests of stale
        // and of stuck hosts build on these two facts.
        if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(fd.get(), 4) != 0) {
            return {};
        }
        return fd;
    }

    // Everything the other end sends until it closes, or nothing when it has not closed
    // within `limit`.
    static std::optional<std::string> read_until_closed(int fd, std::chrono::milliseconds limit = 5s) {
        // Splits the milliseconds into seconds and microseconds: 300 ms becomes 0 s and 300000 us,
        // 5 s becomes 5 s and 0 us. The timeout holds for each recv, so the wait starts anew after
        // every chunk that arrives.
        timeval timeout{static_cast<time_t>(limit.count() / 1000), static_cast<suseconds_t>(limit.count() % 1000 * 1000)};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        std::string got;
        char buffer[256];
        while (true) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            // A reset counts as closing too: on Linux a Unix socket closed with unread bytes in
            // its queue reports ECONNRESET to its peer, as can happen when the host gives up on a
            // message midway.
            if (n == 0 || (n < 0 && errno == ECONNRESET)) return got;
            // Covers the timeout as well. The bytes read so far are discarded, so a caller can
            // tell "still open" (no value) from "closed without an answer" (an empty string).
            if (n < 0) return std::nullopt;
            got.append(buffer, static_cast<std::size_t>(n));
        }
    }

    // Sends `bytes` on a raw connection as far as the host reads them, closes the writing
    // side and returns what the host answers before it closes.
    std::optional<std::string> send_raw(const std::string& bytes) const {
        const base::UniqueFd peer = connect_raw();
        // This text equals neither an empty answer nor "ok\n", so a failed connection shows up in
        // the caller's comparison instead of passing for silence.
        if (!peer.valid()) return "no connection";
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            // MSG_NOSIGNAL turns a write to a closed connection into an error return. Without it
            // SIGPIPE would end the whole test program when the host hangs up early.
            const ssize_t n = ::send(peer.get(), bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;  // the host may close while a too long message still comes
            sent += static_cast<std::size_t>(n);
        }
        ::shutdown(peer.get(), SHUT_WR);
        // Just the writing side is shut, so the host sees the end of the input while its answer
        // can still come back on the same connection.
        return read_until_closed(peer.get());
    }

    fs::path socket() const { return dir / shell::single_instance_socket_name; }

    const SecondLaunch launch{{"kelowyn", "kelo-pair://pair?code=1"}, "/home/ann"};
    test_support::TempDir temp;
    // Built from `temp`, so it has to be declared after it: members are initialised in the order
    // of their declaration.
    fs::path dir = temp / "channel";
    // Atomic because a test sets it on its own thread while the listener's callback reads it.
    std::atomic<bool> take{true};
    std::mutex mutex;
    std::vector<SecondLaunch> received;  // guarded by mutex
};

TEST_F(Channel, without_a_host_the_offer_finds_none) {
    // The folder exists but holds no socket. That is an ordinary outcome with a value, not an
    // error.
    EXPECT_EQ(shell::offer_to_running_host(dir, launch), kNoHost);
}

TEST_F(Channel, the_host_takes_the_launch_with_its_arguments_and_folder) {
    auto listener = listen();
    EXPECT_EQ(shell::offer_to_running_host(dir, launch), kTaken);
    // No waiting is needed: the answer depends on what the callback returns, so once the offer
    // reports Taken the launch has been recorded.
    ASSERT_EQ(launches().size(), 1u);
    EXPECT_EQ(launches()[0].args, launch.args);
    EXPECT_EQ(launches()[0].cwd, "/home/ann");
    EXPECT_EQ(mode_of(dir), 0700u);
}

TEST_F(Channel, a_message_of_exactly_the_limit_is_taken_and_one_byte_more_is_refused_by_either_side) {
    auto listener = listen();
    SecondLaunch at_limit{{"kelowyn", ""}, "/"};
    // Fills the message up to the limit. With an empty second argument the JSON has 33 bytes, so
    // 65536 - 33 = 65503 letters are added; "x" needs no escaping, so each adds exactly one byte.
    // The size check that follows guards this sum.
    at_limit.args[1].assign(shell::max_second_launch_message - shell::encode_second_launch(at_limit).size(), 'x');
    ASSERT_EQ(shell::encode_second_launch(at_limit).size(), shell::max_second_launch_message);
    EXPECT_EQ(shell::offer_to_running_host(dir, at_limit), kTaken);
    ASSERT_EQ(launches().size(), 1u);
    EXPECT_EQ(launches()[0].args, at_limit.args);

    SecondLaunch over = at_limit;
    // One more letter makes 65537 bytes. The offer has to report this itself, as an error and not
    // as a launch that was dropped.
    over.args[1] += 'x';
    const auto offered = shell::offer_to_running_host(dir, over);
    ASSERT_FALSE(offered.has_value());
    EXPECT_NE(offered.error().find("longer than 65536 bytes"), std::string::npos) << offered.error();
    // Sent anyway by a launch that does not check, it gets no answer.
    EXPECT_EQ(send_raw(shell::encode_second_launch(over)), std::optional<std::string>(""));
    // Still the one launch from before: the host turned the long message away without calling the
    // receiver.
    EXPECT_EQ(launches().size(), 1u);
}

TEST_F(Channel, the_lock_is_held_by_one_process_at_a_time_and_a_host_may_listen_under_the_lock_it_keeps) {
    // Two layers of result: the outer one fails when locking itself goes wrong, the inner one is
    // empty when somebody else holds the lock. The assertions check them in that order.
    auto first = shell::try_lock_single_instance(dir);
    ASSERT_TRUE(first.has_value()) << first.error();
    ASSERT_TRUE(first->has_value());
    // flock's locks belong to the open file, so a second open in this process stands for
    // another launch.
    const auto second = shell::try_lock_single_instance(dir);
    ASSERT_TRUE(second.has_value()) << second.error();
    EXPECT_FALSE(second->has_value()) << "the lock is taken";
    // start wants the lock for itself and so fails while `first` has it. start_locked, used next,
    // leaves the lock to its caller.
    EXPECT_FALSE(shell::SingleInstanceListener::start(dir, [](SecondLaunch) { return true; }).has_value());

    auto listener = shell::SingleInstanceListener::start_locked(dir, [this](SecondLaunch arrived) {
        std::lock_guard lock(mutex);
        received.push_back(std::move(arrived));
        return true;
    });
    ASSERT_TRUE(listener.has_value()) << listener.error();
    EXPECT_EQ(shell::offer_to_running_host(dir, launch), kTaken);
    // The arrow reaches the unique_ptr inside the expected value, so this destroys the listener.
    // Its socket file goes with it, but not the lock, which `first` still owns.
    listener->reset();
    EXPECT_FALSE(fs::exists(socket()));
    const auto while_kept = shell::try_lock_single_instance(dir);
    ASSERT_TRUE(while_kept.has_value()) << while_kept.error();
    EXPECT_FALSE(while_kept->has_value()) << "the lock stays with the host that took it, listening or not";
    // Empties the inner optional. That destroys the descriptor, and closing it releases the lock.
    first->reset();
    const auto after = shell::try_lock_single_instance(dir);
    ASSERT_TRUE(after.has_value()) << after.error();
    EXPECT_TRUE(after->has_value()) << "the host let go of its lock";
}

TEST_F(Channel, a_launch_the_host_does_not_take_is_dropped_without_an_answer) {
    take = false;
    auto listener = listen();
    EXPECT_EQ(shell::offer_to_running_host(dir, launch), kDropped);
    // The receiver did see the launch once. Dropped therefore means that it was refused, not that
    // it never arrived, and the offer did not try again.
    EXPECT_EQ(launches().size(), 1u);
}

TEST_F(Channel, a_socket_left_by_a_host_that_is_gone_counts_as_no_host_and_the_next_host_replaces_it) {
    // Closed without being removed, as a crashed host leaves it.
    ASSERT_TRUE(listen_by_hand().valid());
    // The descriptor was a temporary and is closed by now, yet the file remains. Connecting to
    // such a file is refused, which the offer has to read as "no host".
    ASSERT_TRUE(fs::exists(socket()));
    EXPECT_EQ(shell::offer_to_running_host(dir, launch), kNoHost);

    // Binding to a path that exists fails, so a new host has to clear the old file away before it
    // can listen.
    auto listener = listen();
    EXPECT_EQ(shell::offer_to_running_host(dir, launch), kTaken);
}

TEST_F(Channel, a_second_host_does_not_listen_while_the_first_does_and_may_once_it_is_gone) {
    auto first = listen();
    const auto second = shell::SingleInstanceListener::start(dir, [](SecondLaunch) { return true; });
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error(), "another host listens in " + dir.string());
    // The first one's socket is untouched.
    EXPECT_EQ(shell::offer_to_running_host(dir, launch), kTaken);

    // Destroying the listener started with start ends its hold on the folder as well as its
    // socket, so the third host can take over.
    first.reset();
    EXPECT_FALSE(fs::exists(socket())) << "the host takes its socket away";
    EXPECT_EQ(shell::offer_to_running_host(dir, launch), kNoHost);
    auto third = listen();
    EXPECT_EQ(shell::offer_to_running_host(dir, launch), kTaken);
}

TEST_F(Channel, a_peer_of_another_user_is_not_heard) {
    // The host is told to hear a user the test does not run as. It then closes the connection
    // without an answer and without calling the receiver.
    auto listener = listen({}, ::geteuid() + 1);
    EXPECT_EQ(shell::offer_to_running_host(dir, launch), kDropped);
    EXPECT_TRUE(launches().empty());
}

TEST_F(Channel, a_launch_does_not_tell_a_host_of_another_user_anything) {
    auto listener = listen();
    // The mirror image of the test before: here the launch expects the host to run as another
    // user. Its error names the user that the host really runs as.
    const auto offered = shell::offer_to_running_host(dir, launch, {}, ::geteuid() + 1);
    ASSERT_FALSE(offered.has_value());
    EXPECT_EQ(offered.error(), "the process listening at " + socket().string() + " runs as user " +
                                   std::to_string(::geteuid()));
    // The listener serves one connection at a time: the launch after it is the first
    // that it receives anything from.
    EXPECT_EQ(shell::offer_to_running_host(dir, {{"kelowyn", "kelo-pair://next"}, "/"}),
              kTaken);
    ASSERT_EQ(launches().size(), 1u);
    EXPECT_EQ(launches()[0].args[1], "kelo-pair://next");
}

struct BadPeer {
    std::string name;
    std::string bytes;  // what the peer sends before it shuts down its writing side
};

// Channel is a plain fixture, so the parameter comes in through WithParamInterface as a second
// base.
class BadPeers : public Channel, public ::testing::WithParamInterface<BadPeer> {};

TEST_P(BadPeers, get_no_answer_and_the_next_launch_is_taken) {
    auto listener = listen();
    // An empty string means the host closed the connection without a word. Had it kept the
    // connection open, the result would be no value and the comparison would fail.
    EXPECT_EQ(send_raw(GetParam().bytes), std::optional<std::string>(""));
    EXPECT_TRUE(launches().empty());

    EXPECT_EQ(shell::offer_to_running_host(dir, launch), kTaken);
    EXPECT_EQ(launches().size(), 1u);
}

// The too_long message carries 204800 letters, more than three times the limit, so the host may
// hang up while the peer is still sending. The "empty" peer sends nothing and merely shuts its
// writing side.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadPeers,
    ::testing::Values(BadPeer{"malformed", "kelo-pair://pair?code=1"},
                      BadPeer{"empty", ""},
                      BadPeer{"too_long", R"({"args":[],"cwd":")" + std::string(200 * 1024, 'a') + "\"}"}),
    test_support::case_name);

TEST_F(Channel, a_peer_that_says_nothing_is_dropped_after_the_message_time_and_the_next_launch_is_taken) {
    // Shortens the time a connected peer has for its message, so the test waits 200 ms and not the
    // default.
    auto listener = listen({.message = 200ms});
    // Connected before the offer is made, so it is first in the queue, and it neither sends nor
    // shuts anything down.
    const base::UniqueFd silent = connect_raw();
    ASSERT_TRUE(silent.valid());
    // The next launch waits behind the silent one, for much less than its own time.
    const auto offered = shell::offer_to_running_host(dir, launch, {.answer = 20s});
    EXPECT_EQ(offered, kTaken);
    EXPECT_EQ(read_until_closed(silent.get(), 5s), std::optional<std::string>(""));
}

TEST_F(Channel, a_host_that_never_answers_holds_the_launch_no_longer_than_its_answer_time) {
    // Listens, but nobody ever accepts: the launch's connection waits in the queue.
    const base::UniqueFd stuck = listen_by_hand();
    // The descriptor has to stay open during the offer. Were it closed, the connection would be
    // refused and the result would be NoHost, not a timeout.
    ASSERT_TRUE(stuck.valid());

    const auto offered = shell::offer_to_running_host(dir, launch, {.answer = 300ms});
    ASSERT_FALSE(offered.has_value());
    // An error rather than Dropped: the connection is still open and nothing is known about what
    // the host will do.
    EXPECT_EQ(offered.error(), "the running host did not answer within 300 ms");
}

TEST_F(Channel, stopping_the_host_drops_a_launch_it_is_reading) {
    // The message time is far longer than the 10 s allowed for stopping, so a stop within that
    // bound cannot be owed to the silent peer's time running out.
    auto listener = listen({.message = 60s});
    const base::UniqueFd silent = connect_raw();
    ASSERT_TRUE(silent.valid());
    // Destroyed on another thread so that a listener that hangs makes the wait below fail with a
    // message, where a direct call would simply block.
    auto stopped = std::async(std::launch::async, [&] { listener.reset(); });
    ASSERT_EQ(stopped.wait_for(10s), std::future_status::ready) << "the listener did not stop";
    EXPECT_EQ(read_until_closed(silent.get(), 5s), std::optional<std::string>(""));
}

// A host that listens from its first moment, under the lock it keeps, and names the
// receiver of its launches only once its application exists.
class HeldLaunches : public Channel {
protected:
    void SetUp() override {
        // The base creates the folder, which has to exist before it can be locked.
        Channel::SetUp();
        auto locked = shell::try_lock_single_instance(dir);
        ASSERT_TRUE(locked.has_value()) << locked.error();
        ASSERT_TRUE(locked->has_value());
        // One star opens the expected value, the other the optional. The descriptor moves into the
        // fixture because `locked` ends with this function and would release the lock with it.
        lock = std::move(**locked);
        // The empty function means that no receiver is named yet. Launches that arrive are held
        // until receive_with supplies one.
        auto started = shell::SingleInstanceListener::start_locked(dir, {});
        ASSERT_TRUE(started.has_value()) << started.error();
        listener = std::move(*started);
    }

    // A raw launch that has sent its whole message.
    base::UniqueFd raw_launch(const SecondLaunch& sent) const {
        base::UniqueFd peer = connect_raw();
        const std::string message = shell::encode_second_launch(sent);
        EXPECT_EQ(::send(peer.get(), message.data(), message.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(message.size()));
        ::shutdown(peer.get(), SHUT_WR);
        // Handed back open, so the caller decides when the launch goes away: keeping it lets the
        // answer be read, destroying it plays a launch that was ended.
        return peer;
    }

    // Accepts every launch and does not look at `take`, unlike the callback that listen()
    // installs.
    shell::SingleInstanceListener::Receive recording() {
        return [this](SecondLaunch arrived) {
            std::lock_guard guard(mutex);
            received.push_back(std::move(arrived));
            return true;
        };
    }

    base::UniqueFd lock;  // outlives the listener, as the host keeps it
    // Members are destroyed in reverse order and before those of the base class, so the listener
    // stops before the lock is released and before the mutex and the list that its receiver uses
    // are gone.
    std::unique_ptr<shell::SingleInstanceListener> listener;
};

TEST_F(HeldLaunches, made_before_the_receiver_is_named_wait_unanswered_and_are_then_taken_in_order) {
    const base::UniqueFd early = raw_launch(launch);
    ASSERT_TRUE(early.valid());
    // Neither answered nor dropped while the host is starting.
    EXPECT_EQ(read_until_closed(early.get(), 300ms), std::nullopt);
    const SecondLaunch later{{"kelowyn"}, "/"};
    // Runs on its own thread because the offer blocks until it is answered, and the answer needs
    // the receive_with call below. The early launch has connected already, so this one comes
    // second whenever it gets through.
    auto offered = std::async(std::launch::async, [&] { return shell::offer_to_running_host(dir, later, {.answer = 30s}); });

    listener->receive_with(recording());
    // "ok\n" is the whole answer to a launch that was taken; the host closes the connection after
    // it.
    EXPECT_EQ(read_until_closed(early.get(), 10s), std::optional<std::string>("ok\n"));
    ASSERT_EQ(offered.wait_for(30s), std::future_status::ready) << "the later launch got no answer";
    EXPECT_EQ(offered.get(), kTaken);
    ASSERT_EQ(launches().size(), 2u);
    EXPECT_EQ(launches()[0].args, launch.args);
    EXPECT_EQ(launches()[1].args, later.args);
    // From now on launches are taken as they come.
    EXPECT_EQ(shell::offer_to_running_host(dir, launch), kTaken);
    EXPECT_EQ(launches().size(), 3u);
}

TEST_F(HeldLaunches, a_host_that_never_names_one_keeps_a_launch_no_longer_than_its_answer_time) {
    // A real listener is running here, unlike the socket in the similar test above that nobody
    // accepts on. The launch's own answer time still has to end the wait.
    const auto offered = shell::offer_to_running_host(dir, launch, {.answer = 300ms});
    ASSERT_FALSE(offered.has_value());
    EXPECT_EQ(offered.error(), "the running host did not answer within 300 ms");
    EXPECT_TRUE(launches().empty());
}

TEST_F(HeldLaunches, launches_that_are_gone_when_the_receiver_is_named_are_dropped_and_the_next_is_taken) {
    // One gave up at its answer bound (a launch then shows the conflict dialog), one was
    // ended after it had sent its message; both were held.
    const SecondLaunch gave_up{{"kelowyn", "kelo-pair://pair?code=gave-up"}, "/"};
    // Compares the error text too, so the offer has to have run out of time and not failed for
    // another reason.
    EXPECT_EQ(shell::offer_to_running_host(dir, gave_up, {.answer = 300ms}),
              Offer(std::unexpect, "the running host did not answer within 300 ms"));
    {
        // The block's end closes the connection after the complete message was sent. The text
        // itself is fine, so the host has to notice that the peer has gone, not that something is
        // malformed.
        const base::UniqueFd ended = raw_launch({{"kelowyn", "kelo-pair://pair?code=ended"}, "/"});
        ASSERT_TRUE(ended.valid());
    }
    // Last in the queue. Held launches are handled in order, so its "ok" shows that the two before
    // it have been dealt with, which makes the count of one below conclusive.
    const base::UniqueFd waiting = raw_launch(launch);
    ASSERT_TRUE(waiting.valid());

    listener->receive_with(recording());
    EXPECT_EQ(read_until_closed(waiting.get(), 10s), std::optional<std::string>("ok\n"));
    ASSERT_EQ(launches().size(), 1u) << "a launch that is gone reached the application";
    EXPECT_EQ(launches()[0].args, launch.args);
}

TEST_F(HeldLaunches, stopping_the_host_drops_a_held_launch_without_an_answer) {
    const base::UniqueFd held = raw_launch(launch);
    ASSERT_TRUE(held.valid());
    // Makes sure that the launch is still open and unanswered before the host is stopped; the
    // empty string afterwards then comes from the stop.
    ASSERT_EQ(read_until_closed(held.get(), 300ms), std::nullopt);
    auto stopped = std::async(std::launch::async, [&] { listener.reset(); });
    ASSERT_EQ(stopped.wait_for(10s), std::future_status::ready) << "the listener did not stop";
    EXPECT_EQ(read_until_closed(held.get(), 5s), std::optional<std::string>(""));
    EXPECT_TRUE(launches().empty());
}

// ---- Into the application ----

// The deep-link component and a second-instance callback that records what it is given.
struct Recorded {
    std::mutex mutex;
    std::vector<SecondLaunch> second_instances;  // guarded by mutex
};

// The callback holds a shared pointer of its own, so the record lives as long as the builder or
// the application keeps the callback, even if the test drops its pointer.
shell::Builder builder_recording(const std::shared_ptr<Recorded>& recorded) {
    shell::Builder builder;
    auto single_instance = shell::plugin_named("single-instance");
    single_instance.on_second_instance = [recorded](shell::App app, const std::vector<std::string>& args,
                                                    const std::string& cwd) {
        // The launch comes in on the listener's side, so this checks that the hand-over has moved
        // it to the application's main thread.
        EXPECT_TRUE(app.is_main_thread());
        std::lock_guard lock(recorded->mutex);
        recorded->second_instances.push_back({args, cwd});
    };
    builder.plugin(std::move(single_instance));
    auto deep_link = shell::plugin_named("deep-link");
    deep_link.setup = [](shell::App app) -> std::expected<void, std::string> {
        // The component gets a function to emit with and not the application itself. Handing it to
        // manage is what lets the tests find it again through state<DeepLinks>().
        app.manage(std::make_shared<shell::DeepLinks>(
            [app](std::string_view event, const base::Json& payload) { app.emit(std::string(event), payload); }));
        return {};
    };
    builder.plugin(std::move(deep_link));
    return builder;
}

shell::AppContext context_with_deep_links() {
    auto context = shell::headless::minimal_context();
    // Registers the scheme that the links in these tests use. An https address is not listed and
    // so counts as an ordinary argument.
    context.plugins.emplace("deep-link", base::Json{{"desktop", {{"schemes", base::Json::array({"kelo-pair"})}}}});
    return context;
}

class IntoTheApplication : public Channel {};

TEST_F(IntoTheApplication, a_launch_with_deep_links_reaches_the_callbacks_and_the_deep_link_component) {
    auto recorded = std::make_shared<Recorded>();
    shell::headless::Harness harness(builder_recording(recorded), context_with_deep_links());
    // Declared after the harness and therefore destroyed before it, so no launch arrives for an
    // application that is being taken down.
    auto started = shell::SingleInstanceListener::start(dir, shell::hand_to_application(harness.app()));
    ASSERT_TRUE(started.has_value()) << started.error();

    const SecondLaunch with_links{{"kelowyn", "https://example.com", "kelo-pair://pair?code=7", "KELO-PAIR:x"}, "/srv"};
    EXPECT_EQ(shell::offer_to_running_host(dir, with_links), kTaken);

    // The https address is left out, and the scheme in capitals comes out in lowercase, as
    // deep_link_urls has it.
    const base::Json urls = base::Json::array({"kelo-pair://pair?code=7", "kelo-pair:x"});
    // Taken can be reported before the main thread has emitted the event, so the test polls for
    // it.
    ASSERT_TRUE(eventually([&] { return !harness.emits().empty(); }));
    // Both links travel in one event, as one array, and not in an event each.
    ASSERT_EQ(harness.emits().size(), 1u);
    EXPECT_FALSE(harness.emits()[0].target.has_value()) << "to every window";
    EXPECT_EQ(harness.emits()[0].event, "deep-link://new-url");
    EXPECT_EQ(harness.emits()[0].payload, urls);
    EXPECT_EQ(harness.app().state<shell::DeepLinks>()->get_current(), urls);
    std::lock_guard lock(recorded->mutex);
    // Read without a further wait, so the callback is expected to have run by the time the event
    // is out.
    ASSERT_EQ(recorded->second_instances.size(), 1u);
    EXPECT_EQ(recorded->second_instances[0].args, with_links.args);
    EXPECT_EQ(recorded->second_instances[0].cwd, "/srv");
}

TEST_F(IntoTheApplication, a_launch_without_deep_links_is_taken_and_reaches_the_callbacks_alone) {
    auto recorded = std::make_shared<Recorded>();
    shell::headless::Harness harness(builder_recording(recorded), context_with_deep_links());
    auto started = shell::SingleInstanceListener::start(dir, shell::hand_to_application(harness.app()));
    ASSERT_TRUE(started.has_value()) << started.error();

    for (const SecondLaunch& plain : {SecondLaunch{{"kelowyn"}, "/"}, SecondLaunch{{"kelowyn", "https://example.com"}, "/tmp"}}) {
        EXPECT_EQ(shell::offer_to_running_host(dir, plain), kTaken);
    }
    // Waits for both launches, since the offers return before the callbacks need to have run.
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(recorded->mutex);
        return recorded->second_instances.size() == 2;
    })) << "the callbacks did not hear of both launches";
    // A round trip through the main thread, made before checking that something did not happen: an
    // event that was merely late would otherwise go unnoticed.
    ASSERT_TRUE(harness.on_main([] {}));
    EXPECT_TRUE(harness.emits().empty()) << "nothing is opened";
    // Null, not an empty array, is what the component reports while no link has arrived.
    EXPECT_TRUE(harness.app().state<shell::DeepLinks>()->get_current().is_null());
    std::lock_guard lock(recorded->mutex);
    EXPECT_EQ(recorded->second_instances[1].args, (std::vector<std::string>{"kelowyn", "https://example.com"}));
    EXPECT_EQ(recorded->second_instances[1].cwd, "/tmp");
}

TEST_F(IntoTheApplication, once_the_loop_has_ended_a_launch_is_not_taken) {
    auto recorded = std::make_shared<Recorded>();
    // Optional, so that the harness can be ended in the middle of the test while the listener
    // lives on.
    std::optional<shell::headless::Harness> harness;
    harness.emplace(builder_recording(recorded), context_with_deep_links());
    auto started = shell::SingleInstanceListener::start(dir, shell::hand_to_application(harness->app()));
    ASSERT_TRUE(started.has_value()) << started.error();
    harness.reset();
    // The socket is still served, so the result is not NoHost. The receiver from
    // hand_to_application declines because the loop it would hand the launch to has ended.
    EXPECT_EQ(shell::offer_to_running_host(dir, launch), kDropped);
}

TEST(OpenWithUrls, before_the_loop_runs_reach_the_deep_link_component_after_ready) {
    auto recorded = std::make_shared<Recorded>();
    // Declared before the harness, whose event callback writes to it by reference.
    std::vector<std::string> order;
    shell::headless::Harness harness(
        builder_recording(recorded), context_with_deep_links(),
        [&](shell::App app, const shell::RunEvent& event) {
            if (event.kind == shell::RunEventKind::Ready) {
                // Notes at the moment of Ready whether a link is present already. "ready after"
                // would mean that the link overtook the event and reached the component too early.
                order.push_back(app.state<shell::DeepLinks>()->get_current().is_null() ? "ready" : "ready after");
            }
        },
        [](shell::headless::HeadlessRuntime& runtime) {
            // Called with the runtime before its loop runs, so the links have to be kept until the
            // application is ready.
            EXPECT_TRUE(shell::open_with_urls(runtime.app(), {"kelo-pair://pair?code=2"}).has_value());
        });
    ASSERT_TRUE(eventually([&] { return !harness.emits().empty(); }));
    // The link's event has been seen by now, so Ready is past. The one entry also shows that Ready
    // came once.
    EXPECT_EQ(order, std::vector<std::string>{"ready"});
    EXPECT_EQ(harness.emits()[0].event, "deep-link://new-url");
    EXPECT_EQ(harness.app().state<shell::DeepLinks>()->get_current(), base::Json::array({"kelo-pair://pair?code=2"}));
    std::lock_guard lock(recorded->mutex);
    EXPECT_TRUE(recorded->second_instances.empty()) << "the launch itself is no second launch";
}

TEST(OpenWithUrls, without_urls_opens_nothing) {
    shell::headless::Harness harness(builder_recording(std::make_shared<Recorded>()), context_with_deep_links());
    // An empty list is a success with no effect, so a caller may pass on what it found without
    // checking it first.
    EXPECT_TRUE(shell::open_with_urls(harness.app(), {}).has_value());
    ASSERT_TRUE(harness.on_main([] {}));
    EXPECT_TRUE(harness.emits().empty());
    EXPECT_TRUE(harness.app().state<shell::DeepLinks>()->get_current().is_null());
}

}  // namespace
