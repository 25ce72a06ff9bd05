// The built host with the real Bun runtime from npm running the stand-in sidecar script,
// HOME in a temporary folder, in a network namespace of its own.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "core/host_binary_fixture.hpp"
#include "process/port.hpp"

namespace {

using namespace core_test;

constexpr const char* kListening = "Stand-in sidecar: listening on 127.0.0.1:19720";
constexpr const char* kStartedLine = "Bun sidecar started with PID: ";

// The null-separated entries of a /proc file (cmdline, environ).
std::vector<std::string> proc_entries(pid_t pid, const char* file) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + file, std::ios::binary);
    std::vector<std::string> entries;
    // Each entry ends with a null byte, so the last one adds no empty string: "bun\0run\0" gives
    // {bun, run}. A file that cannot be opened gives an empty list.
    for (std::string entry; std::getline(in, entry, '\0');) entries.push_back(entry);
    return entries;
}

std::map<std::string, std::string> proc_environment(pid_t pid) {
    std::map<std::string, std::string> variables;
    for (const auto& entry : proc_entries(pid, "environ")) {
        // Splits at the first equals sign, so a value may hold more of them: "A=b=c" gives A the
        // value "b=c". An entry without one is skipped.
        const auto equals = entry.find('=');
        if (equals != std::string::npos) variables[entry.substr(0, equals)] = entry.substr(equals + 1);
    }
    return variables;
}

// Sends one line to 127.0.0.1:`port` and gives the reply up to the end of the
// connection, or nothing when the exchange failed. Runs in the caller's namespace.
std::optional<std::string> exchange_line(std::uint16_t port, const std::string& line) {
    base::UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (!socket || ::connect(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        return std::nullopt;
    }
    // MSG_NOSIGNAL turns a connection closed by the peer into an error return; otherwise SIGPIPE
    // would end the process. A partial send counts as a failed exchange.
    if (::send(socket.get(), line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) {
        return std::nullopt;
    }
    std::string reply;
    char buffer[4096];
    // Zero from recv means the peer closed its side, which is what ends the loop. A peer that kept
    // the connection open would block the caller here, as no timeout is set.
    ssize_t n;
    while ((n = ::recv(socket.get(), buffer, sizeof buffer, 0)) > 0) reply.append(buffer, static_cast<std::size_t>(n));
    // An error in mid-reply discards what had arrived, so a cut-off answer is not mistaken for a
    // whole one.
    if (n < 0) return std::nullopt;
    return reply;
}

class BunSidecar : public HostBinaryProcess {
protected:
    void SetUp() override {
        HostBinaryProcess::SetUp();
        // A skip or fatal failure in the base SetUp returns from that function alone, so it has to
        // be checked here before the set-up goes on.
        if (IsSkipped() || HasFatalFailure()) return;
#ifndef KELO_BUN_RUNTIME
        GTEST_SKIP() << "built without the Bun runtime (-DKELO_BUN_RUNTIME=OFF)";
#else
        const fs::path runtime = KELO_BUN_RUNTIME;
        ASSERT_TRUE(fs::exists(runtime)) << runtime << " is missing: the build installs it from npm";
        fs::create_directories(resources());
        // A link rather than a copy: the command line then shows the path under the resources,
        // while /proc's exe link shows the real file. The first test checks both.
        fs::create_symlink(runtime, resources() / "bun");
        fs::create_directories(script().parent_path());
        fs::copy_file(KELO_STAND_IN_SIDECAR, script());
#endif
    }

    fs::path script() const { return resources() / "sidecar" / "dist" / "index.js"; }

    // Starts the host and waits until its sidecar listens; the sidecar's process id.
    pid_t start_until_the_sidecar_listens() {
        start();
        // The script's own line is awaited because a started process is not yet a listening one.
        // Sixty seconds bound the wait.
        if (!eventually([&] { return logged(kListening); }, 60s)) {
            ADD_FAILURE() << "the sidecar never listened:\n" << log();
            // The function returns a value, so it cannot use a fatal ASSERT; it records the
            // failure and gives -1, which callers must reject before using it as a process id.
            return -1;
        }
        const std::string text = log();
        const auto at = text.find(kStartedLine);
        if (at == std::string::npos) {
            ADD_FAILURE() << "no start line:\n" << text;
            return -1;
        }
        // Parsing starts right behind the prefix and stops at the first character that is no
        // digit, so "PID: 4711\n" gives 4711.
        return static_cast<pid_t>(std::stol(text.substr(at + std::string(kStartedLine).size())));
    }
};

TEST_F(BunSidecar, the_runtime_runs_the_script_in_a_group_of_its_own_with_the_sidecar_environment) {
    const pid_t sidecar = start_until_the_sidecar_listens();
    ASSERT_GT(sidecar, 0);

    EXPECT_EQ(proc_entries(sidecar, "cmdline"),
              (std::vector<std::string>{(resources() / "bun").string(), "run", script().string()}));
    // The kernel reports the file behind the link, hence the canonical path on the expected side.
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(sidecar) + "/exe"), fs::canonical(resources() / "bun"));
    // A process whose group id equals its own id leads that group. The SIGTERM test depends on
    // this when its helper joins the group by the sidecar's id.
    EXPECT_EQ(::getpgid(sidecar), sidecar);

    // Kept non-const because operator[] inserts an empty string for a missing variable; an absent
    // one then shows up as a failed comparison instead of an exception.
    auto environment = proc_environment(sidecar);
    EXPECT_EQ(environment["KELO_WS_PORT"], "19720");
    EXPECT_EQ(environment["KELO_RESOURCE_DIR"], resources().string());
    EXPECT_EQ(environment["KELO_UV_PATH"], "uv");
    EXPECT_EQ(environment["HOME"], home().string());
    EXPECT_FALSE(environment["KELO_UPDATE_CONTROL_PORT"].empty());
    EXPECT_EQ(environment["KELO_UPDATE_CONTROL_TOKEN"].size(), 64u);
    EXPECT_TRUE(logged("Starting Bun sidecar: " + (resources() / "bun").string() + " run " + script().string() +
                       " (exists: true)\n"))
        << log();
}

TEST_F(BunSidecar, sigterm_stops_the_runtime_with_its_whole_process_group) {
    const pid_t sidecar = start_until_the_sidecar_listens();
    ASSERT_GT(sidecar, 0);
    // A helper the sidecar started would sit in its group; this one joins it. It carries
    // the test's entry, so the tear-down finds it should the stop fail.
    std::vector<std::string> entries = test_support::test_marker_environment();
    entries.push_back(test_entry());
    // The pointers refer into the strings of `entries`, so they are collected after its last
    // push_back; a later reallocation could leave them dangling. They are also ready before the
    // fork, leaving the child little to do.
    std::vector<char*> environment;
    for (auto& entry : entries) environment.push_back(entry.data());
    environment.push_back(nullptr);
    const pid_t helper = ::fork();
    ASSERT_GE(helper, 0);
    if (helper == 0) {
        // Joins the group before exec, so the sleep runs as a member from its start. _exit ends
        // the child without running the test program's exit handlers.
        if (::setpgid(0, sidecar) != 0) ::_exit(121);
        ::execle("/bin/sleep", "sleep", "300", nullptr, environment.data());
        ::_exit(127);
    }
    // The child joins in its own time. A SIGTERM sent to the host before that could stop the group
    // without reaching the helper.
    ASSERT_TRUE(eventually([&] { return ::getpgid(helper) == sidecar; })) << "the helper never joined the group";

    ASSERT_EQ(::kill(m_pid, SIGTERM), 0);
    EXPECT_EQ(wait_for_exit(), 0) << log();
    int status = 0;
    // The helper is this process's own child, so waitpid both reaps it and tells how it ended.
    // Ending by SIGTERM shows that the signal went to the group and that no SIGKILL was needed for
    // it.
    EXPECT_EQ(::waitpid(helper, &status, 0), helper);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "helper status " << status;
    EXPECT_TRUE(eventually([&] { return !test_support::is_alive(sidecar); }));
    EXPECT_FALSE(logged("Sidecar did not exit within")) << log();
}

TEST_F(BunSidecar, the_sidecar_reports_status_and_health_with_the_token_from_its_environment) {
    ASSERT_GT(start_until_the_sidecar_listens(), 0);
    // Once the healthy line is in the log, the status line below is checked without polling, so it
    // must have been logged by then.
    EXPECT_TRUE(eventually([&] {
        return logged("Stand-in sidecar: update-control healthy: {\"result\":null}\n");
    })) << log();
    EXPECT_TRUE(logged("Stand-in sidecar: update-control status: "
                       "{\"result\":{\"currentVersion\":\"1.4.0\",\"job\":null,\"supported\":true}}\n"))
        << log();
}

// One altered token and the exact reply it must get. `token` is a function because the real token
// is known only once the sidecar runs.
struct TokenCase {
    std::string name;
    std::function<std::string(std::string)> token;  // from the sidecar's token
    std::string reply;
};

class UpdateControlToken : public BunSidecar, public ::testing::WithParamInterface<TokenCase> {};

TEST_P(UpdateControlToken, the_service_answers_only_the_token_the_sidecar_was_given) {
    const pid_t sidecar = start_until_the_sidecar_listens();
    ASSERT_GT(sidecar, 0);
    auto environment = proc_environment(sidecar);
    const auto port = static_cast<std::uint16_t>(std::stoi(environment["KELO_UPDATE_CONTROL_PORT"]));
    // The token is inserted without JSON escaping, so a case must not produce quotes or
    // backslashes.
    const std::string line = R"({"token":")" + GetParam().token(environment["KELO_UPDATE_CONTROL_TOKEN"]) +
                             R"(","request":{"command":"status"}})" + "\n";
    const NetworkNamespace host_network(sidecar);
    ASSERT_TRUE(host_network.valid());

    // The reply comes back through a file, from the child that entered the namespace.
    const fs::path reply = dir / "reply";
    // A failed exchange becomes the result 1 and fails the assertion below, so it cannot pass for
    // an empty reply.
    const auto entered = host_network.run([&] {
        const auto answer = exchange_line(port, line);
        if (!answer) return 1;
        // The temporary stream closes at the end of this statement, so the reply is written out
        // before the child ends.
        std::ofstream(reply) << *answer;
        return 0;
    });
    ASSERT_EQ(entered, 0);
    EXPECT_EQ(read_file(reply), GetParam().reply);
}

std::string flip_last(std::string token) {
    // Changes exactly one character and keeps the length: a final 'a' becomes '0', a final '0'
    // becomes '1'. The token must not be empty, as back() needs a last character.
    token.back() = token.back() == '0' ? '1' : '0';
    return token;
}

// The short case drops the first character, leaving 63 of 64. The three wrong tokens expect the
// same error text, so the reply does not tell how a token was wrong.
INSTANTIATE_TEST_SUITE_P(
    Tokens, UpdateControlToken,
    ::testing::Values(
        TokenCase{"the_sidecars", [](std::string token) { return token; },
                  "{\"result\":{\"currentVersion\":\"1.4.0\",\"job\":null,\"supported\":true}}\n"},
        TokenCase{"one_character_changed", flip_last, "{\"error\":\"update_control_unauthorized\"}\n"},
        TokenCase{"one_character_short", [](std::string token) { return token.substr(1); },
                  "{\"error\":\"update_control_unauthorized\"}\n"},
        TokenCase{"empty", [](std::string) { return std::string(); }, "{\"error\":\"update_control_unauthorized\"}\n"}),
    [](const auto& token) { return token.param.name; });

TEST_F(BunSidecar, the_health_report_settles_an_update_job_that_restarted_into_its_version) {
    // The job has to be on disk before the host starts. Its version, 1.4.0, equals the
    // currentVersion that the status reply gives, which is the condition the test's name speaks
    // of.
    const fs::path job = home() / ".kelo" / "updates" / "desktop-job.json";
    test_support::write_file(job,
                             R"({"id":"job-1","channel":"stable","version":"1.4.0","previousVersion":"1.3.0",)"
                             R"("phase":"restarting","createdAt":"2024-06-01T00:00:00.000Z",)"
                             R"("updatedAt":"2024-06-01T00:00:05.000Z","revision":3,"received":0,"total":null})",
                             0600);
    fs::permissions(job.parent_path(), fs::perms::owner_all);
    fs::permissions(job.parent_path().parent_path(), fs::perms::owner_all);

    ASSERT_GT(start_until_the_sidecar_listens(), 0);
    // Waits for the prefix first and compares the full line after it, so a different reply fails
    // at once with the log instead of running into the timeout.
    ASSERT_TRUE(eventually([&] { return logged("Stand-in sidecar: update-control healthy: "); })) << log();
    EXPECT_TRUE(logged("Stand-in sidecar: update-control healthy: {\"result\":null}\n")) << log();
    const std::string settled = read_file(job);
    EXPECT_NE(settled.find(R"("phase":"succeeded")"), std::string::npos) << settled;
    // The file was written with revision 3, so settling the job raised it by two.
    EXPECT_NE(settled.find(R"("revision":5)"), std::string::npos) << settled;
}

TEST_F(BunSidecar, sigkill_of_the_host_ends_the_sidecar_and_leaves_port_19720_free) {
    const pid_t sidecar = start_until_the_sidecar_listens();
    ASSERT_GT(sidecar, 0);
    // Opened while the sidecar is alive, because the namespace is reached through its process id,
    // which is of no use once the process has ended.
    const NetworkNamespace host_network(sidecar);
    ASSERT_TRUE(host_network.valid());
    // The lambda's result is turned into an exit-style value, 0 for a held port. Without this
    // check, a port that was never taken would later count as freed.
    ASSERT_EQ(host_network.run([] { return process::is_port_in_use(19720) ? 0 : 1; }), 0)
        << "the sidecar does not hold the port";

    ASSERT_EQ(::kill(m_pid, SIGKILL), 0);
    // The return value is of no interest after a SIGKILL; m_status being set shows that the host
    // has ended.
    wait_for_exit();
    ASSERT_TRUE(m_status.has_value());
    // Polled inside the namespace, which the open handle keeps.
    const auto freed = host_network.run([] { return eventually([] { return !process::is_port_in_use(19720); }) ? 0 : 1; });
    EXPECT_EQ(freed, 0) << log();
    EXPECT_TRUE(eventually([&] { return !test_support::is_alive(sidecar); })) << log();
    // SIGKILL leaves the host no chance to stop its sidecar. The script instead sees the end of
    // its standard input, which comes when the host's end of it is closed by its death.
    EXPECT_TRUE(logged("Stand-in sidecar: standard input closed, exiting\n")) << log();
}

}  // namespace
