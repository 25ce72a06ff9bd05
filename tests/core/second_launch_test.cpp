// Launches with "kelo-pair" links: the built program as the second launch, handing its
// links to a host that runs (the host wired in this process, or the built program too),
// and the launches that go on as before.

#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "app_config/app_context.hpp"
#include "app_config/plugin_settings.hpp"
#include "core/host_binary_fixture.hpp"
#include "core/host_fixture.hpp"
#include "lib/second_launch.hpp"
#include "shell/single_instance.hpp"
#include "support/env.hpp"

namespace core_test {
namespace {

namespace fs = std::filesystem;

const std::string kLink = "kelo-pair://pair?code=7Fq2&host=192.168.1.20";

// The built program, copied out of the build folder.
fs::path built_program() {
    const char* build = std::getenv("KELO_BUILD_DIR");
    return build ? fs::path(build) / "kelowyn" : fs::path();
}

// ---- The running host wired in this process ----

class SecondLaunchIntoHost : public HostFixture {
protected:
    void SetUp() override {
        if (built_program().empty()) GTEST_SKIP() << "KELO_BUILD_DIR names the build folder (ctest sets it)";
        if (!can_make_network_namespace()) GTEST_SKIP() << "cannot create a network namespace here";
        fs::create_directory(runtime_dir);
        fs::permissions(runtime_dir, fs::perms::owner_all);
        // The deep-link scheme, as the application's configuration gives it.
        context.plugins = app_config::plugin_settings();
        launch();
        // Ready brought the main window forward twice; let the second one land first.
        ASSERT_TRUE(eventually([&] { return runtime().application_shown() == 2; }));
        const auto channel = shell::single_instance_dir(app_config::identifier);
        ASSERT_TRUE(channel.has_value()) << channel.error();
        auto listening = shell::SingleInstanceListener::start(*channel, shell::hand_to_application(app()));
        ASSERT_TRUE(listening.has_value()) << listening.error();
        listener = std::move(*listening);
    }

    void TearDown() override { listener.reset(); }

    // Runs the built program with `args` in a network namespace of its own (should it not
    // hand over, it finds port 19720 free there and no real one is touched); its exit code.
    std::optional<int> second_launch(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {"/usr/bin/unshare", "-n", "sh", "-c",
                                         "ip link set lo up && exec \"$0\" \"$@\"", built_program().string()};
        argv.insert(argv.end(), args.begin(), args.end());
        return test_support::run_logged_to_end(argv,
                          {"HOME=" + (dir.path() / "second-home").string(), "PATH=/usr/sbin:/usr/bin:/sbin:/bin",
                           "XDG_RUNTIME_DIR=" + runtime_dir.string(), "KELO_TEST_HOST=" + dir.path().string()},
                          dir / "second.log", dir.path(), 60s);
    }

    std::string second_log() const { return test_support::read_file(dir / "second.log"); }

    bool main_in_front() {
        const auto main = runtime().window("main");
        return main && main->visible && !main->minimized && main->focused;
    }

    fs::path runtime_dir = dir / "runtime";
    test_support::ScopedEnv runtime_env{"XDG_RUNTIME_DIR", runtime_dir.string()};
    std::unique_ptr<shell::SingleInstanceListener> listener;
};

TEST_F(SecondLaunchIntoHost, a_kelo_pair_link_is_opened_in_the_running_host_which_shows_its_main_window) {
    const auto main = app().get_window("main");
    ASSERT_TRUE(main.has_value());
    ASSERT_TRUE(main->hide().has_value());
    ASSERT_TRUE(main->minimize().has_value());
    harness().clear_emits();

    EXPECT_EQ(second_launch({kLink}), 0) << second_log();
    EXPECT_EQ(second_log(), "") << "no dialog, nothing to say";

    const base::Json urls = base::Json::array({kLink});
    ASSERT_TRUE(eventually([&] {
        for (const auto& emitted : harness().emits()) {
            if (emitted.event == "deep-link://new-url") return true;
        }
        return false;
    })) << "the deep-link event was not emitted";
    std::vector<base::Json> payloads;
    for (const auto& emitted : harness().emits()) {
        if (emitted.event == "deep-link://new-url") {
            EXPECT_FALSE(emitted.target.has_value()) << "to every window";
            payloads.push_back(emitted.payload);
        }
    }
    EXPECT_EQ(payloads, std::vector<base::Json>{urls});
    const auto current = harness().invoke("main", "plugin:deep-link|get_current");
    ASSERT_TRUE(current.has_value()) << current.error();
    EXPECT_EQ(*current, urls);
    // At once and again 150 ms later, as for every second launch.
    EXPECT_TRUE(main_in_front());
    EXPECT_TRUE(eventually([&] { return runtime().application_shown() == 4; }));
}

TEST_F(SecondLaunchIntoHost, a_plain_launch_brings_the_hidden_main_window_back_and_ends_with_code_0) {
    const auto main = app().get_window("main");
    ASSERT_TRUE(main.has_value());
    ASSERT_TRUE(main->hide().has_value());
    harness().clear_emits();

    // Were it not taken, the launch would find port 19720 free in its namespace and run on
    // as a second host until the bound below.
    EXPECT_EQ(second_launch({}), 0) << second_log();
    EXPECT_EQ(second_log(), "") << "no dialog, nothing to say";
    // At once and again 150 ms later, as for every second launch.
    EXPECT_TRUE(eventually([&] { return runtime().application_shown() == 4; })) << runtime().application_shown();
    EXPECT_TRUE(main_in_front());
    EXPECT_TRUE(harness().emits().empty()) << "a plain launch opens nothing";
    const auto current = harness().invoke("main", "plugin:deep-link|get_current");
    ASSERT_TRUE(current.has_value()) << current.error();
    EXPECT_TRUE(current->is_null());
}

TEST_F(SecondLaunchIntoHost, the_latest_launch_is_the_current_one) {
    ASSERT_EQ(second_launch({"kelo-pair://pair?code=1"}), 0) << second_log();
    ASSERT_EQ(second_launch({"--ignored", "kelo-pair://pair?code=2", "kelo-pair://pair?code=3"}), 0) << second_log();
    EXPECT_TRUE(eventually([&] {
        const auto current = harness().invoke("main", "plugin:deep-link|get_current");
        return current && *current == base::Json::array({"kelo-pair://pair?code=2", "kelo-pair://pair?code=3"});
    }));
}

// ---- A launch that finds no host, in this process ----

class FirstLaunch : public HostFixture {
protected:
    void SetUp() override {
        fs::create_directory(runtime_dir);
        fs::permissions(runtime_dir, fs::perms::owner_all);
        context.plugins = app_config::plugin_settings();
        launch();
    }

    // This process as a launch with kLink that finds no host, as the process entry makes it.
    static void launch_with_a_link() {
        std::string program = "kelowyn", link = kLink;
        char* argv[] = {program.data(), link.data()};
        lib::offer_launch_to_running_host(2, argv);
    }

    // Whether the deep-link component comes to give `urls` as the current links.
    bool current_links_become(const base::Json& urls) {
        return eventually([&] {
            const auto current = harness().invoke("main", "plugin:deep-link|get_current");
            return current && *current == urls;
        });
    }

    fs::path runtime_dir = dir / "runtime";
    test_support::ScopedEnv runtime_env{"XDG_RUNTIME_DIR", runtime_dir.string()};
};

TEST_F(FirstLaunch, a_launch_with_a_link_that_finds_no_host_opens_its_own_link_and_takes_later_launches) {
    launch_with_a_link();
    EXPECT_FALSE(lib::another_host_runs());
    EXPECT_EQ(lib::launch_deep_links(), std::vector<std::string>{kLink});

    lib::take_deep_links(app());
    EXPECT_TRUE(current_links_become(base::Json::array({kLink}))) << "the launch's own link was not opened";
    // Its lock went to the listener, which now takes the next launch.
    const auto dir_of_channel = shell::single_instance_dir(app_config::identifier);
    ASSERT_TRUE(dir_of_channel.has_value()) << dir_of_channel.error();
    const auto offered = shell::offer_to_running_host(*dir_of_channel, shell::SecondLaunch{{"kelowyn"}, "/"});
    ASSERT_TRUE(offered.has_value()) << offered.error();
    EXPECT_EQ(*offered, shell::Offer::Taken);
}

TEST_F(FirstLaunch, the_hosts_own_link_is_opened_before_that_of_a_launch_it_held_which_is_then_the_current_one) {
    launch_with_a_link();
    ASSERT_FALSE(lib::another_host_runs());
    const auto channel = shell::single_instance_dir(app_config::identifier);
    ASSERT_TRUE(channel.has_value()) << channel.error();

    // A later launch, made while the host is still starting, has sent its link and waits.
    const std::string held_link = "kelo-pair://pair?code=held";
    const base::UniqueFd held(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socket_path = (*channel / shell::single_instance_socket_name).string();
    socket_path.copy(address.sun_path, sizeof address.sun_path - 1);
    ASSERT_EQ(::connect(held.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    const std::string message = shell::encode_second_launch({{"kelowyn", held_link}, "/"});
    ASSERT_EQ(::send(held.get(), message.data(), message.size(), MSG_NOSIGNAL), static_cast<ssize_t>(message.size()));
    ::shutdown(held.get(), SHUT_WR);

    lib::take_deep_links(app());
    const base::Json newest = base::Json::array({held_link});
    EXPECT_TRUE(current_links_become(newest)) << "the held launch's link is not the current one";
    std::vector<base::Json> opened;
    for (const auto& emitted : harness().emits()) {
        if (emitted.event == "deep-link://new-url") opened.push_back(emitted.payload);
    }
    EXPECT_EQ(opened, (std::vector<base::Json>{base::Json::array({kLink}), newest}));
}

TEST_F(FirstLaunch, a_launch_that_hosts_keep_letting_go_unanswered_stops_waiting_and_meets_the_conflict) {
    const auto channel = shell::single_instance_dir(app_config::identifier);
    ASSERT_TRUE(channel.has_value()) << channel.error();
    // The lock stays held, and every offer is let go without an answer, as hosts that keep
    // dying in their start, one after the other, would do.
    auto held = shell::try_lock_single_instance(*channel);
    ASSERT_TRUE(held.has_value() && held->has_value());
    std::atomic<int> let_go{0};
    auto listener = shell::SingleInstanceListener::start_locked(*channel, [&](shell::SecondLaunch) {
        ++let_go;
        return false;
    });
    ASSERT_TRUE(listener.has_value()) << listener.error();

    auto launched = std::async(std::launch::async, [] {
        launch_with_a_link();
        return lib::another_host_runs();
    });
    ASSERT_EQ(launched.wait_for(60s), std::future_status::ready) << "the launch kept on waiting";
    EXPECT_TRUE(launched.get()) << "the launch was taken or became a host, with the lock held";
    EXPECT_GT(let_go.load(), 1) << "the launch did not offer itself again after it was let go";
}

// ---- Two built hosts ----

// The built host as the first launch, in a network namespace of its own, and later
// launches of the same program beside it: with the same runtime folder and, where they
// need it, in the first one's namespace, so that its sidecar's port is taken for them.
class TwoHosts : public HostBinaryProcess {
protected:
    void SetUp() override {
        HostBinaryProcess::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        fs::create_directory(runtime_dir);
        fs::permissions(runtime_dir, fs::perms::owner_all);
        // The sidecar holds port 19720 as the real one does, and says so in a file named
        // after its host's process id.
        fake_sidecar(
            "exec perl -e 'use Socket; socket(my $s, PF_INET, SOCK_STREAM, 0) or die; "
            "setsockopt($s, SOL_SOCKET, SO_REUSEADDR, 1); bind($s, sockaddr_in(19720, INADDR_ANY)) or die; "
            "listen($s, 8) or die; open(my $f, \">\", \"sidecar.tmp.$$\") or die; close $f; "
            "rename(\"sidecar.tmp.$$\", \"sidecar.\" . getppid()); sleep 300'");
    }

    std::vector<std::string> environment() const {
        std::vector<std::string> entries = {"HOME=" + home().string(), "PATH=/usr/sbin:/usr/bin:/sbin:/bin",
                                            "SHELL=/bin/sh", "XDG_RUNTIME_DIR=" + runtime_dir.string(),
                                            test_entry()};
        for (auto& marker : test_support::test_marker_environment()) entries.push_back(std::move(marker));
        return entries;
    }

    // Starts the first host with `args`; it is up once its sidecar holds the port and its
    // socket is there.
    void start_first(const std::vector<std::string>& args = {}) {
        std::vector<std::string> argv = {"/usr/bin/unshare", "-n", "sh", "-c", "ip link set lo up && exec \"$0\" \"$@\"",
                                         (dir / "kelowyn").string()};
        argv.insert(argv.end(), args.begin(), args.end());
        m_pid = test_support::spawn_logged(argv, environment(), dir / "host.log", dir.path());
        ASSERT_GT(m_pid, 0);
        ASSERT_TRUE(eventually([&] { return fs::exists(sidecar_of(m_pid)) && fs::exists(socket()); }, 60s))
            << "the first host did not come up: " << log();
    }

    enum class Namespace { FirstHosts, Own };

    // A later launch of the program with `args`; its exit code, or nothing when it did
    // not end within the time, which is beyond what a launch waits for a host's answer.
    std::optional<int> launch_later(const std::vector<std::string>& args, Namespace where,
                                    std::chrono::milliseconds limit = 60s) {
        std::vector<std::string> argv;
        if (where == Namespace::FirstHosts) {
            argv = {"/usr/bin/nsenter", "--net=/proc/" + std::to_string(m_pid) + "/ns/net", (dir / "kelowyn").string()};
        } else {
            argv = {"/usr/bin/unshare", "-n", "sh", "-c", "ip link set lo up && exec \"$0\" \"$@\"",
                    (dir / "kelowyn").string()};
        }
        argv.insert(argv.end(), args.begin(), args.end());
        return test_support::run_logged_to_end(argv, environment(), dir / "later.log", dir.path(), limit);
    }

    std::string later_log() const { return fs::exists(dir / "later.log") ? read_file(dir / "later.log") : ""; }
    // How many sidecars the hosts started, each noted in a file of its own.
    std::size_t sidecars() const {
        std::size_t count = 0;
        for (const auto& entry : fs::directory_iterator(dir.path())) {
            if (entry.path().filename().string().starts_with("sidecar.")) ++count;
        }
        return count;
    }
    fs::path sidecar_of(pid_t host) const { return dir / ("sidecar." + std::to_string(host)); }

    // The environment of hosts whose login shell says when it runs and then takes longer
    // than a host waits for it: a host whose login shell ran has taken its lock and stands
    // in the middle of its start. Their sidecars do not take the port.
    std::vector<std::string> slowly_starting() {
        test_support::write_script(dir / "login-shell", ": > '" + login_shell_ran().string() + "'\nexec sleep 60");
        fake_sidecar(": > sidecar.tmp.$$ && mv sidecar.tmp.$$ sidecar.$PPID && exec sleep 300");
        auto entries = environment();
        std::erase(entries, std::string("SHELL=/bin/sh"));
        entries.push_back("SHELL=" + (dir / "login-shell").string());
        return entries;
    }
    fs::path login_shell_ran() const { return dir / "login-shell-ran"; }

    // The channel's lock, held by this process as a host holds it; an invalid descriptor
    // when the folder or the lock cannot be had.
    base::UniqueFd hold_the_lock() const {
        if (!shell::make_owner_only_dir(socket().parent_path(), ::geteuid())) return {};
        auto held = shell::try_lock_single_instance(socket().parent_path());
        if (!held || !*held) return {};
        return std::move(**held);
    }

    // A watch on the lock file, which a launch opens each time it tries the lock.
    base::UniqueFd watch_lock_tries() const {
        base::UniqueFd watch(::inotify_init1(IN_CLOEXEC));
        const fs::path lock = socket().parent_path() / shell::single_instance_lock_name;
        if (watch.valid() && ::inotify_add_watch(watch.get(), lock.c_str(), IN_OPEN) < 0) watch.reset();
        return watch;
    }

    // Whether a launch tried the lock since the watch began; waits up to a minute for it.
    static bool lock_tried(const base::UniqueFd& watch) {
        pollfd tried{watch.get(), POLLIN, 0};
        return ::poll(&tried, 1, 60'000) == 1;
    }

    // A launch of the program in a network namespace of its own, where the port is free and
    // only the hand-over keeps it from becoming a second host; its output goes to `log`.
    pid_t spawn_in_own_namespace(const std::vector<std::string>& entries, const fs::path& log) {
        return test_support::spawn_logged(
            {"/usr/bin/unshare", "-n", "sh", "-c", "ip link set lo up && exec \"$0\"", (dir / "kelowyn").string()},
            entries, log, dir.path());
    }

    // Starts the first host with `entries` from slowly_starting() and stops it in the middle
    // of its start, once its login shell ran.
    void start_first_and_stop_it_in_its_start(const std::vector<std::string>& entries) {
        fs::remove(login_shell_ran());
        m_status.reset();
        m_pid = spawn_in_own_namespace(entries, dir / "host.log");
        ASSERT_GT(m_pid, 0);
        ASSERT_TRUE(eventually([&] { return fs::exists(login_shell_ran()); }, 60s)) << log();
        ASSERT_EQ(::kill(m_pid, SIGSTOP), 0);
    }

    // Launches `count` programs while the first host stands still in its start, for longer
    // than a launch waits for a host to begin listening, then kills the host, as a crash
    // would end it; the launches were held by it and are let go unanswered. One of them
    // must become the host and every other one must be handed to it.
    void launches_held_by_a_host_that_dies_in_its_start(std::size_t count) {
        const auto entries = slowly_starting();
        for (int attempt = 1; attempt <= 3; ++attempt) {
            SCOPED_TRACE("attempt " + std::to_string(attempt));
            start_first_and_stop_it_in_its_start(entries);
            if (HasFatalFailure()) return;
            std::vector<pid_t> launches;
            std::vector<fs::path> logs;
            for (std::size_t i = 0; i < count; ++i) {
                logs.push_back(dir / ("launch-" + std::to_string(i) + ".log"));
                launches.push_back(spawn_in_own_namespace(entries, logs.back()));
                ASSERT_GT(launches.back(), 0);
            }
            std::this_thread::sleep_for(6s);
            ASSERT_EQ(::kill(m_pid, SIGKILL), 0);
            ASSERT_TRUE(eventually([&] { return ::waitpid(m_pid, nullptr, WNOHANG) == m_pid; }, 60s));
            m_pid = -1;

            std::map<pid_t, int> ended;  // by process id, with its wait status
            std::optional<pid_t> host;
            const bool settled = eventually([&] {
                for (const pid_t launch : launches) {
                    int status = 0;
                    if (!ended.contains(launch) && ::waitpid(launch, &status, WNOHANG) == launch) ended[launch] = status;
                }
                host.reset();
                for (const pid_t launch : launches) {
                    if (!ended.contains(launch) && fs::exists(sidecar_of(launch))) host = launch;
                }
                return host && ended.size() == count - 1;
            }, 90s);
            std::string logged_by_launches;
            for (const auto& path : logs) logged_by_launches += read_file(path);
            EXPECT_TRUE(settled) << ended.size() << " of " << count << " launches ended, "
                                 << (host ? "one" : "none") << " became the host: " << logged_by_launches;
            for (const auto& [launch, status] : ended) {
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << ": " << logged_by_launches;
            }
            EXPECT_EQ(logged_by_launches.find("Please quit the running Kelo instance first"), std::string::npos)
                << logged_by_launches;
            EXPECT_EQ(sidecars(), 1u) << "one host runs";

            test_support::kill_processes_with_environment(test_entry());
            for (const pid_t launch : launches) {
                if (!ended.contains(launch)) ::waitpid(launch, nullptr, 0);
            }
            for (const pid_t launch : launches) fs::remove(sidecar_of(launch));
            if (HasFailure()) return;
        }
    }
    fs::path socket() const {
        return runtime_dir / std::string(app_config::identifier) / std::string(shell::single_instance_socket_name);
    }

    fs::path runtime_dir = dir / "runtime";
};

TEST_F(TwoHosts, a_launch_with_a_link_hands_it_to_the_running_host_and_ends_with_code_0) {
    start_first();
    EXPECT_EQ(launch_later({kLink}, Namespace::FirstHosts), 0) << later_log();
    EXPECT_EQ(later_log(), "");
    EXPECT_TRUE(eventually([&] { return logged("[single-instance] a second launch handed over 1 URL\n"); })) << log();
    EXPECT_FALSE(logged(kLink)) << "the link may hold a secret: it is not logged";
    EXPECT_FALSE(wait_for_exit(0ms).has_value()) << log();
}

TEST_F(TwoHosts, a_plain_launch_is_taken_by_the_running_host_whose_sidecar_does_not_listen) {
    // The sidecar runs without the port, as while it starts, or after it crashed.
    fake_sidecar(": > sidecar.tmp.$$ && mv sidecar.tmp.$$ sidecar.$PPID && exec sleep 300");
    start_first();
    // In a namespace of its own the port is free: only the hand-over keeps the launch from
    // becoming a second host, which would not end within the bound.
    EXPECT_EQ(launch_later({}, Namespace::Own), 0) << later_log();
    EXPECT_EQ(later_log(), "");
    EXPECT_EQ(sidecars(), 1u) << "the launch started a sidecar of its own";
    EXPECT_FALSE(logged("[single-instance]")) << "a plain launch is not logged: " << log();
    EXPECT_FALSE(wait_for_exit(0ms).has_value()) << log();
}

TEST_F(TwoHosts, a_launch_whose_arguments_hold_no_link_is_taken_as_a_plain_one) {
    start_first();
    EXPECT_EQ(launch_later({"https://example.com", "kelo-pairing://x"}, Namespace::FirstHosts), 0) << later_log();
    EXPECT_EQ(later_log(), "");
    EXPECT_FALSE(logged("[single-instance]")) << log();
}

TEST_F(TwoHosts, a_launch_that_meets_a_host_which_holds_the_lock_but_never_listens_shows_the_conflict_dialog) {
    // What the launch meets is a host stuck before it listens: the lock is held, and no
    // socket answers.
    const base::UniqueFd lock = hold_the_lock();
    ASSERT_TRUE(lock.valid());
    EXPECT_EQ(launch_later({}, Namespace::Own), 1) << later_log();
    EXPECT_NE(later_log().find("[single-instance] the running host did not take the launch\n"), std::string::npos)
        << later_log();
    EXPECT_NE(later_log().find("Kelowyn: Please quit the running Kelo instance first\n"), std::string::npos)
        << later_log();
    EXPECT_EQ(later_log().find("Starting Bun sidecar"), std::string::npos) << later_log();
}

TEST_F(TwoHosts, of_two_plain_launches_at_once_one_becomes_the_host_and_the_other_hands_over_to_it) {
    // Neither sidecar takes the port, and each launch has a namespace of its own: only the
    // single-instance lock tells the two apart.
    fake_sidecar(": > sidecar.tmp.$$ && mv sidecar.tmp.$$ sidecar.$PPID && exec sleep 300");
    std::vector<pid_t> launches;
    for (const char* name : {"a.log", "b.log"}) {
        launches.push_back(test_support::spawn_logged(
            {"/usr/bin/unshare", "-n", "sh", "-c", "ip link set lo up && exec \"$0\"", (dir / "kelowyn").string()},
            environment(), dir / name, dir.path()));
        ASSERT_GT(launches.back(), 0);
    }
    std::optional<std::size_t> ended;
    int status = 0;
    ASSERT_TRUE(eventually([&] {
        for (std::size_t i = 0; i < launches.size(); ++i) {
            if (::waitpid(launches[i], &status, WNOHANG) == launches[i]) ended = i;
        }
        return ended.has_value();
    }, 60s)) << "neither launch handed over: " << read_file(dir / "a.log") << read_file(dir / "b.log");
    m_pid = launches[1 - *ended];
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(eventually([&] { return fs::exists(sidecar_of(m_pid)); }, 60s)) << "the host did not come up";
    EXPECT_EQ(sidecars(), 1u);
    EXPECT_TRUE(test_support::is_alive(m_pid));
}

// Up to two of the processors this test may run on, as taskset names them.
std::string two_of_our_processors() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) return "0";
    std::string list;
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu) {
        if (!CPU_ISSET(cpu, &allowed)) continue;
        list += (taken++ == 0 ? "" : ",") + std::to_string(cpu);
    }
    return list;
}

TEST_F(TwoHosts, a_launch_while_the_host_is_still_starting_on_a_busy_machine_is_handed_over_to_it) {
    // The first host's login shell answers later than the host waits for it, so the host
    // spends that whole bound in its start; the machine is busy besides. The second
    // launch comes 0.2 s after the first, while the host cannot take launches yet.
    const auto entries = slowly_starting();
    const std::string processors = two_of_our_processors();
    // Busy loops on the same processors, as many as scripts/stress runs beside its suites;
    // they carry the test's entry, so the tear-down ends them.
    for (int loop = 0; loop < 4; ++loop) {
        ASSERT_GT(test_support::spawn_logged({"/usr/bin/taskset", "-c", processors, "/bin/sh", "-c", "while :; do :; done"},
                                             entries, dir / "busy.log", dir.path()),
                  0);
    }
    const std::vector<std::string> pinned_host = {"/usr/bin/taskset", "-c", processors, "/usr/bin/unshare", "-n", "sh", "-c",
                                                  "ip link set lo up && exec \"$0\"", (dir / "kelowyn").string()};
    for (int attempt = 1; attempt <= 3; ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt));
        m_status.reset();
        m_pid = test_support::spawn_logged(pinned_host, entries, dir / "host.log", dir.path());
        ASSERT_GT(m_pid, 0);
        std::this_thread::sleep_for(200ms);
        // In a namespace of its own: the port is free there, and only the hand-over keeps
        // the launch from becoming a second host.
        const auto second = test_support::run_logged_to_end(pinned_host, entries, dir / "later.log", dir.path(), 90s);
        EXPECT_EQ(second, 0) << later_log();
        EXPECT_EQ(later_log(), "") << "no dialog, nothing to say";
        ASSERT_TRUE(eventually([&] { return fs::exists(sidecar_of(m_pid)); }, 60s)) << "the host did not come up: " << log();
        EXPECT_EQ(sidecars(), 1u) << "one host runs";
        EXPECT_TRUE(test_support::is_alive(m_pid)) << log();
        ::kill(m_pid, SIGTERM);
        ASSERT_TRUE(wait_for_exit().has_value()) << log();
        fs::remove(sidecar_of(m_pid));
        if (HasFailure()) break;
    }
}

TEST_F(TwoHosts, a_launch_while_the_host_stands_still_in_its_start_waits_for_it_and_is_handed_over) {
    const auto entries = slowly_starting();
    start_first_and_stop_it_in_its_start(entries);
    // The host stands still for longer than a launch waits for a host to begin listening,
    // as a start on a crowded machine can; the launch meanwhile waits for its answer.
    const pid_t second = spawn_in_own_namespace(entries, dir / "later.log");
    ASSERT_GT(second, 0);
    std::this_thread::sleep_for(6s);
    ASSERT_EQ(::kill(m_pid, SIGCONT), 0);

    int status = -1;
    ASSERT_TRUE(eventually([&] { return ::waitpid(second, &status, WNOHANG) == second; }, 60s))
        << "the launch did not end: " << later_log();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << ": " << later_log();
    EXPECT_EQ(later_log(), "") << "no dialog, nothing to say";
    ASSERT_TRUE(eventually([&] { return fs::exists(sidecar_of(m_pid)); }, 60s)) << log();
    EXPECT_EQ(sidecars(), 1u) << "one host runs";
    EXPECT_TRUE(test_support::is_alive(m_pid)) << log();
}

TEST_F(TwoHosts, a_launch_held_by_a_host_that_dies_in_its_start_becomes_the_host) {
    launches_held_by_a_host_that_dies_in_its_start(1);
}

TEST_F(TwoHosts, of_two_launches_held_by_a_host_that_dies_in_its_start_one_becomes_the_host_and_takes_the_other) {
    launches_held_by_a_host_that_dies_in_its_start(2);
}

TEST_F(TwoHosts, a_launch_let_go_by_a_dying_host_whose_lock_outlives_its_socket_waits_afresh_and_becomes_the_host) {
    // The dying host is this test: it holds the lock and listens, holds the launch for
    // longer than a launch waits for a host to begin listening, then closes its socket and
    // lets go of its lock only once the launch has found it still held.
    base::UniqueFd lock = hold_the_lock();
    ASSERT_TRUE(lock.valid());
    auto listener = shell::SingleInstanceListener::start_locked(socket().parent_path(), {});
    ASSERT_TRUE(listener.has_value()) << listener.error();
    const base::UniqueFd watch = watch_lock_tries();
    ASSERT_TRUE(watch.valid());
    fake_sidecar(": > sidecar.tmp.$$ && mv sidecar.tmp.$$ sidecar.$PPID && exec sleep 300");

    m_pid = spawn_in_own_namespace(environment(), dir / "host.log");
    ASSERT_GT(m_pid, 0);
    std::this_thread::sleep_for(6s);
    listener->reset();
    ASSERT_TRUE(lock_tried(watch)) << "the launch never tried the lock again: " << log();
    lock.reset();

    ASSERT_TRUE(eventually([&] { return fs::exists(sidecar_of(m_pid)) || wait_for_exit(0ms).has_value(); }, 60s))
        << log();
    EXPECT_TRUE(test_support::is_alive(m_pid)) << "the launch did not become the host: " << log();
    EXPECT_FALSE(logged("Please quit the running Kelo instance first")) << log();
}

TEST_F(TwoHosts, a_launch_that_finds_the_lock_held_before_its_holder_listens_waits_for_the_listener_and_is_handed_over) {
    const base::UniqueFd lock = hold_the_lock();
    ASSERT_TRUE(lock.valid());
    // The watch tells when the launch found the lock held and no socket there.
    const base::UniqueFd watch = watch_lock_tries();
    ASSERT_TRUE(watch.valid());

    const pid_t later = spawn_in_own_namespace(environment(), dir / "later.log");
    ASSERT_GT(later, 0);
    ASSERT_TRUE(lock_tried(watch)) << "the launch never tried the lock: " << later_log();

    // About a second later the holder listens, as a host does once the machine lets it.
    std::this_thread::sleep_for(1s);
    std::mutex mutex;
    std::vector<shell::SecondLaunch> received;
    auto listener = shell::SingleInstanceListener::start_locked(socket().parent_path(), [&](shell::SecondLaunch launch) {
        std::lock_guard guard(mutex);
        received.push_back(std::move(launch));
        return true;
    });
    ASSERT_TRUE(listener.has_value()) << listener.error();

    int status = -1;
    ASSERT_TRUE(eventually([&] { return ::waitpid(later, &status, WNOHANG) == later; }, 60s))
        << "the launch did not end: " << later_log();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << ": " << later_log();
    EXPECT_EQ(later_log(), "") << "no dialog, nothing to say";
    listener->reset();
    EXPECT_EQ(received.size(), 1u);
}

TEST_F(TwoHosts, a_host_that_cannot_listen_keeps_its_lock_and_a_later_launch_meets_it_instead_of_becoming_a_second_one) {
    // A folder where the socket belongs, which the host cannot replace.
    ASSERT_TRUE(shell::make_owner_only_dir(socket().parent_path(), ::geteuid()).has_value());
    fs::create_directories(socket() / "in-the-way");
    fake_sidecar(": > sidecar.tmp.$$ && mv sidecar.tmp.$$ sidecar.$PPID && exec sleep 300");
    m_pid = test_support::spawn_logged(
        {"/usr/bin/unshare", "-n", "sh", "-c", "ip link set lo up && exec \"$0\"", (dir / "kelowyn").string()},
        environment(), dir / "host.log", dir.path());
    ASSERT_GT(m_pid, 0);
    ASSERT_TRUE(eventually([&] { return fs::exists(sidecar_of(m_pid)); }, 60s)) << log();
    EXPECT_TRUE(logged("[single-instance] later launches cannot hand deep links to this host: " + socket().string() +
                       ": Is a directory (os error 21)\n"))
        << log();

    // The port is free in the launch's own namespace: only the lock tells it a host runs.
    EXPECT_EQ(launch_later({}, Namespace::Own), 1) << later_log();
    EXPECT_NE(later_log().find("Kelowyn: Please quit the running Kelo instance first\n"), std::string::npos)
        << later_log();
    EXPECT_EQ(sidecars(), 1u) << "the launch started a sidecar of its own";
    EXPECT_TRUE(test_support::is_alive(m_pid)) << log();
}

TEST_F(TwoHosts, after_a_crash_a_launch_with_a_link_starts_as_the_host_and_takes_the_next_launch) {
    // The first host is killed and leaves its socket behind.
    start_first();
    ::kill(m_pid, SIGKILL);
    ASSERT_TRUE(wait_for_exit().has_value() || m_status.has_value());
    m_pid = -1;
    test_support::kill_processes_with_environment(test_entry());
    ASSERT_TRUE(fs::exists(socket()));
    m_status.reset();

    // The link's launch finds nobody there, and so starts as the host itself.
    start_first({kLink});
    EXPECT_FALSE(logged("[single-instance]")) << log();
    EXPECT_EQ(launch_later({"kelo-pair://pair?code=next"}, Namespace::Own), 0) << later_log();
    EXPECT_TRUE(eventually([&] { return logged("[single-instance] a second launch handed over 1 URL\n"); })) << log();
}

TEST_F(TwoHosts, a_host_started_without_a_runtime_folder_runs_and_says_why_links_cannot_reach_it) {
    fs::remove(runtime_dir);
    m_pid = test_support::spawn_logged(
        {"/usr/bin/unshare", "-n", "sh", "-c", "ip link set lo up && exec \"$0\"", (dir / "kelowyn").string()},
        [&] {
            auto entries = environment();
            std::erase_if(entries, [](const std::string& entry) { return entry.starts_with("XDG_RUNTIME_DIR="); });
            return entries;
        }(),
        dir / "host.log", dir.path());
    ASSERT_TRUE(eventually([&] { return fs::exists(sidecar_of(m_pid)); }, 60s)) << log();
    EXPECT_TRUE(logged("[single-instance] later launches cannot hand deep links to this host: "
                       "XDG_RUNTIME_DIR is not set\n"))
        << log();
}

}  // namespace
}  // namespace core_test
