// The update-control service as the sidecar meets it: real loopback connections to the
// running service, one request line and one reply line each.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "jobs_fixture.hpp"
#include "support/case_name.hpp"
#include "support/process_fixtures.hpp"
#include "updater/jobs/service.hpp"

namespace {

using namespace jobs_test;
using updater_test::PrintTo;  // cases print as their names
using namespace std::chrono_literals;
using test_support::write_file;
using updater::jobs::ConnectionLimits;
using updater::jobs::to_text;

// Replies are compared as whole strings, so key order, spacing and the closing line feed are all
// part of what these tests hold fixed.
const std::string kInvalid = "{\"error\":\"update_invalid_request\"}\n";
const std::string kUnauthorized = "{\"error\":\"update_control_unauthorized\"}\n";
const std::string kNoJob = "{\"result\":{\"currentVersion\":\"1.4.0\",\"job\":null,\"supported\":true}}\n";

class RunningService : public JobsFixture {
protected:
    // Starts the service; the health-timeout thread waits until the test opens its gate.
    void start(ConnectionLimits limits = {}) {
        updater::jobs::ServiceOptions options;
        options.limits = limits;
        options.clock = &clock;
        // The function holds its own shared pointer to the gate, so the gate stays alive for as
        // long as the service keeps the function, even after the fixture's member is gone.
        options.sleep = [gate = health_gate](auto) { gate->wait(); };
        const auto started = updater::jobs::init_update_control(app(), options);
        ASSERT_TRUE(started.has_value()) << started.error();
    }

    std::shared_ptr<updater::jobs::UpdateControl> control() { return app().state<updater::jobs::UpdateControl>(); }
    std::uint16_t port() { return control()->port; }

    // A request line with the service's token.
    std::string line(const std::string& request) {
        // The request is spliced in as raw text, not built as JSON. Tests can therefore pass
        // duplicate keys or close the request early and add members to the outer object.
        return R"({"token":")" + control()->token + R"(","request":)" + request + "}\n";
    }

    // Each call opens a connection of its own, which lasts only until the reply has been read.
    std::string ask(std::string_view bytes) { return Client(port()).exchange(bytes); }

    std::shared_ptr<Gate> health_gate = std::make_shared<Gate>();
};

TEST_F(RunningService, answers_status_without_a_job_with_sorted_keys_and_no_spaces) {
    start();
    EXPECT_EQ(ask(line(R"({"command":"status"})")), kNoJob);
}

TEST_F(RunningService, writes_the_job_inside_a_reply_with_its_keys_in_byte_order) {
    UpdateJob job = job_in(Phase::Failed);
    job.from = "/Users/me/update";
    job.error = "update_not_available";
    // The file must be in place before start(), which is when the job is loaded. A failed job is
    // served as it was stored: updatedAt is still in the first days of June, not the fixture
    // clock's time of June 10.
    write_file(job_path(), to_text(job), 0600);
    start();
    EXPECT_EQ(ask(line(R"({"command":"status"})")),
              R"({"result":{"currentVersion":"1.4.0","job":{"channel":"stable","createdAt":"2024-06-01T00:00:00.000Z",)"
              R"("error":"update_not_available","from":"/Users/me/update","id":"job-1","phase":"failed",)"
              R"("previousVersion":"1.3.0","received":0,"revision":3,"total":null,)"
              R"("updatedAt":"2024-06-01T00:00:05.000Z","version":"1.5.0"},"supported":true}})"
              "\n");
}

// A status request of exactly `size` bytes: padding spaces before the LF.
std::string padded(std::string request_line, std::size_t size) {
    request_line.pop_back();
    // The last byte is kept free for the line feed. A line of 100 bytes padded to 8192 has 99 left
    // after pop_back(), gets 8092 spaces and then the line feed. The size must be at least the
    // line's own length, or the unsigned subtraction wraps round.
    request_line.append(size - request_line.size() - 1, ' ');
    return request_line + "\n";
}

TEST_F(RunningService, takes_a_line_of_8192_bytes_and_refuses_one_of_8193) {
    start();
    const std::string status = line(R"({"command":"status"})");
    // The limit counts the line feed: 8191 bytes and a line feed pass, and one more space is
    // refused although the JSON is the same.
    EXPECT_EQ(ask(padded(status, 8192)), kNoJob);
    EXPECT_EQ(ask(padded(status, 8193)), kInvalid);
    std::string no_line_feed = padded(status, 8193);
    // Now 8193 bytes arrive with no line feed among them, and the refusal is the same.
    no_line_feed.back() = ' ';
    EXPECT_EQ(ask(no_line_feed), kInvalid);
}

struct Framing {
    std::string name;
    std::string tail;  // after the status request's JSON document
    bool accepted;
};

// Joins the service fixture to the case table, so each tail is tried against a freshly started
// service.
class RequestFraming : public RunningService, public ::testing::WithParamInterface<Framing> {};

TEST_P(RequestFraming, accepts_only_white_space_after_the_document) {
    start();
    std::string request = line(R"({"command":"status"})");
    // Drops the line feed that line() added, so that the tail alone decides how the line ends.
    request.pop_back();
    EXPECT_EQ(ask(request + GetParam().tail), GetParam().accepted ? kNoJob : kInvalid);
}

// The NUL case gives its length, 3, because a string made from the bare literal would stop at the
// NUL and lose the line feed. The accepted "not json" case shows that the line ends at the first
// line feed and what follows has no effect.
INSTANTIATE_TEST_SUITE_P(Cases, RequestFraming,
                         ::testing::Values(Framing{"line_feed", "\n", true},
                                           Framing{"carriage_return_before_the_line_feed", "\r\n", true},
                                           Framing{"spaces_and_tabs", " \t \r\n", true},
                                           Framing{"bytes_after_the_line_feed_are_not_read", "\nnot json", true},
                                           Framing{"other_character", " x\n", false},
                                           Framing{"second_document", "{}\n", false},
                                           Framing{"byte_that_is_not_utf8", " \xff\n", false},
                                           Framing{"nul_byte", std::string(" \0\n", 3), false}),
                         test_support::case_name);

TEST_F(RunningService, refuses_a_lone_line_feed_and_a_line_the_peer_ended_early) {
    start();
    EXPECT_EQ(ask("\n"), kInvalid);

    Client nothing(port());
    // Ends only the sending side: the connection can still receive, so the peer gets a refusal
    // even though it sent no byte at all.
    nothing.finish_sending();
    EXPECT_EQ(nothing.receive_all(), kInvalid);

    Client half(port());
    half.send(R"({"token":")");
    half.finish_sending();
    EXPECT_EQ(half.receive_all(), kInvalid);
}

TEST_F(RunningService, refuses_a_wrong_token_only_after_the_whole_request_has_parsed) {
    start();
    std::string token = control()->token;
    std::string other_character = token;
    // Picks a digit that differs from the one in place, so the token keeps its length and is wrong
    // in exactly one position.
    other_character[10] = other_character[10] == '0' ? '1' : '0';
    std::string upper_case = token;
    for (char& c : upper_case) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // A token made of digits alone would be unchanged by upper-casing, and the case would then
    // test the right token. With 64 random hex digits that is next to impossible.
    ASSERT_NE(upper_case, token);
    const auto with = [](const std::string& given, const std::string& request) {
        return R"({"token":")" + given + R"(","request":)" + request + "}\n";
    };
    for (const std::string& wrong : {token.substr(0, 63), token + "0", other_character, upper_case, std::string()}) {
        EXPECT_EQ(ask(with(wrong, R"({"command":"status"})")), kUnauthorized) << wrong;
        // The token is just as wrong here, but the extra id makes the request invalid, and that
        // answer wins over the unauthorized one.
        EXPECT_EQ(ask(with(wrong, R"({"command":"status","id":"x"})")), kInvalid) << wrong;
        // The text closes the request object early, so "x" becomes an unknown member of the outer
        // object beside the token and the request.
        EXPECT_EQ(ask(with(wrong, R"({"command":"status"},"x":1)")), kInvalid) << wrong;
    }
}

TEST_F(RunningService, refuses_duplicate_keys_and_wrapped_requests_and_reads_reordered_ones) {
    start();
    const std::string token = control()->token;
    EXPECT_EQ(ask(R"({"request":{"command":"status"},"token":")" + token + "\"}\n"), kNoJob);
    // The id comes before the command, yet the answer is about a job that was not found, so the
    // request did parse.
    EXPECT_EQ(ask(line(R"({"id":"nope","command":"install"})")), "{\"error\":\"update_job_not_found\"}\n");
    EXPECT_EQ(ask(line(R"({"command":"status","command":"status"})")), kInvalid);
    // Both tokens are the right one: the repeated key itself is refused, whatever its values.
    EXPECT_EQ(ask(R"({"token":")" + token + R"(","token":")" + token + R"(","request":{"command":"status"}})" "\n"),
              kInvalid);
    EXPECT_EQ(ask(line(R"({"install":{"command":"install","id":"job-1"}})")), kInvalid);
    EXPECT_EQ(ask(R"({"command":"status"})" "\n"), kInvalid);
}

TEST_F(RunningService, answers_each_command_by_its_table) {
    write_file(job_path(), to_text(job_in(Phase::Verifying, kRunning)), 0600);
    start();
    // A job that is verifying holds the slot.
    EXPECT_EQ(ask(line(R"({"command":"submit","id":"job-2","channel":"stable","version":"1.5.0"})")),
              "{\"error\":\"update_busy\"}\n");
    // The id is that of the loaded job, so it is the phase that stands in the way of the install,
    // not the lookup.
    EXPECT_EQ(ask(line(R"({"command":"install","id":"job-1"})")), "{\"error\":\"update_not_downloaded\"}\n");
    // This has to come last: the health report settles the job, and the two refusals above depend
    // on it still being verified.
    EXPECT_EQ(ask(line(R"({"command":"healthy","version":"1.4.0"})")), "{\"result\":null}\n");
    EXPECT_EQ(control()->job()->phase, Phase::Succeeded);
}

TEST_F(RunningService, carries_out_the_command_of_a_peer_that_left_right_after_its_line) {
    write_file(job_path(), to_text(job_in(Phase::Verifying, kRunning)), 0600);
    start();
    {
        // The inner block destroys the client right after sending, so the connection is closed
        // without the reply being read.
        Client gone(port());
        gone.send(line(R"({"command":"healthy","version":"1.4.0"})"));
    }
    // With no reply to wait for, the test has to poll until the service has handled the line.
    EXPECT_TRUE(test_support::eventually([&] { return control()->job()->phase == Phase::Succeeded; }));
    EXPECT_EQ(ask(line(R"({"command":"status"})")).substr(0, 10), "{\"result\":");
}

TEST_F(RunningService, gives_up_on_a_silent_peer_and_then_serves_the_next) {
    start(ConnectionLimits{100ms, 2000ms, 100ms});
    // The silent peer connects first, and the next one sends its request at once. Its answer shows
    // that the service got past the silent connection.
    Client silent(port());
    Client next(port());
    next.send(line(R"({"command":"status"})"));
    EXPECT_EQ(silent.receive_all(), kInvalid);
    EXPECT_EQ(next.receive_all(), kNoJob);
}

TEST_F(RunningService, cuts_off_a_peer_that_drips_its_line_at_the_lines_deadline) {
    // Each byte comes well within the time-out of a single read; only the deadline of
    // the whole line stops the peer.
    start(ConnectionLimits{2000ms, 2000ms, 200ms});
    Client dripping(port());
    std::atomic<bool> stop = false;
    std::thread drip([&] {
        const std::string request = line(R"({"command":"status"})");
        // The index wraps before the last byte, the line feed, so the line never ends however long
        // the thread runs. At 20 ms a byte, about ten bytes have gone out when the 200 ms deadline
        // comes.
        for (std::size_t i = 0; !stop; i = (i + 1) % (request.size() - 1)) {
            dripping.send(request.substr(i, 1));
            std::this_thread::sleep_for(20ms);
        }
    });
    Client next(port());
    next.send(line(R"({"command":"status"})"));
    // Both replies are collected while the thread is still dripping, so the peer cannot have been
    // cut off for falling silent. The thread is joined before the checks because destroying a
    // joinable std::thread ends the program.
    const std::string cut_off = dripping.receive_all();
    const std::string served = next.receive_all();
    stop = true;
    drip.join();
    EXPECT_EQ(cut_off, kInvalid);
    EXPECT_EQ(served, kNoJob);
}

}  // namespace
