#include "telemetry/telemetry.hpp"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <csignal>
#include <regex>

#include "base/log.hpp"
#include "report_support.hpp"
#include "telemetry/envelope.hpp"

extern char** environ;

namespace telemetry {
namespace {

using telemetry_test::event_of;
using telemetry_test::LoopbackReceiver;
using telemetry_test::ReceivedRequest;
using telemetry_test::Reporting;
using telemetry_test::WAIT;
using telemetry_test::write_config;
using test_support::TempDir;

TEST_F(Reporting, an_opted_in_client_sends_a_well_formed_scrubbed_envelope) {
    ::testing::internal::CaptureStderr();
    auto guard = start(R"({"language": "en", "telemetry": {"crash_reports": true, "anon_id": "anon-123"}})");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[telemetry] Sentry initialized (release=kelo@1.4.0)\n");
    ASSERT_TRUE(guard);

    add_breadcrumb({{"category", "navigation.guard"}, {"level", "warning"}, {"message", "opened /Users/alice/x"}});
    const std::string id = capture_event({{"message", "request failed: Bearer abcdef123 for bob@example.com"},
                                          {"extra", {{"config", "/home/alice/.kelo/config.json"}}}});
    EXPECT_EQ(id.size(), 32u);
    ASSERT_TRUE(guard->client().flush(WAIT));

    const auto requests = receiver.requests();
    ASSERT_EQ(requests.size(), 1u);
    const ReceivedRequest& request = requests[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/api/42/envelope/");
    EXPECT_EQ(request.headers.at("content-type"), "application/x-sentry-envelope");
    EXPECT_EQ(request.headers.at("x-sentry-auth"),
              std::string("Sentry sentry_version=7, sentry_client=kelo.telemetry/1.4.0, sentry_key=") +
                  LoopbackReceiver::PUBLIC_KEY);
    for (const char* secret : {"alice", "bob@", "abcdef123"}) {
        EXPECT_EQ(request.body.find(secret), std::string::npos) << secret;
    }

    const auto envelope = Envelope::parse(request.body);
    ASSERT_TRUE(envelope);
    EXPECT_EQ(envelope->header["dsn"], receiver.dsn());
    EXPECT_TRUE(std::regex_match(envelope->header["sent_at"].get<std::string>(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")));

    const base::Json event = event_of(request);
    EXPECT_EQ(event["event_id"], id);
    EXPECT_EQ(event["release"], "kelo@1.4.0");
    EXPECT_EQ(event["environment"], "production");
    EXPECT_EQ(event["platform"], "native");
    EXPECT_EQ(event["level"], "error");
    EXPECT_EQ(event["user"], base::Json::parse(R"({"id": "anon-123"})"));
    EXPECT_EQ(event["tags"]["process"], process_tag);
    EXPECT_EQ(event["message"], "request failed: Bearer *** for <email>");
    EXPECT_EQ(event["extra"]["config"], "/home/<user>/.kelo/config.json");
    ASSERT_EQ(event["breadcrumbs"]["values"].size(), 1u);
    EXPECT_EQ(event["breadcrumbs"]["values"][0]["message"], "opened /Users/<user>/x");
    EXPECT_EQ(event["breadcrumbs"]["values"][0]["category"], "navigation.guard");
    for (const char* context : {"device", "os", "runtime"}) EXPECT_TRUE(event["contexts"].contains(context));

    // No stack trace of its own, so the capturing thread's is attached.
    const auto& thread = event["threads"]["values"][0];
    EXPECT_EQ(thread["current"], true);
    EXPECT_FALSE(thread["stacktrace"]["frames"].empty());
}

TEST_F(Reporting, an_event_with_a_stack_trace_gets_no_thread_attached) {
    auto guard = start(R"({"telemetry": {"crash_reports": true}})");
    ASSERT_TRUE(guard);
    capture_event({{"exception", {{"values", {{{"type", "E"}, {"stacktrace", {{"frames", base::Json::array()}}}}}}}}});
    ASSERT_TRUE(guard->client().flush(WAIT));
    ASSERT_EQ(receiver.requests().size(), 1u);
    EXPECT_FALSE(event_of(receiver.requests()[0]).contains("threads"));
}

class OptedInWithoutUser : public Reporting, public ::testing::WithParamInterface<const char*> {};

TEST_P(OptedInWithoutUser, events_are_sent_without_a_user) {
    auto guard = start(GetParam());
    ASSERT_TRUE(guard);
    capture_event({{"message", "m"}});
    ASSERT_TRUE(guard->client().flush(WAIT));
    ASSERT_EQ(receiver.requests().size(), 1u);
    EXPECT_FALSE(event_of(receiver.requests()[0]).contains("user"));
}

INSTANTIATE_TEST_SUITE_P(Config, OptedInWithoutUser,
                         ::testing::Values(R"({"telemetry": {"crash_reports": true}})",
                                           R"({"telemetry": {"crash_reports": true, "anon_id": null}})",
                                           "{\"other\": [1, {\"x\": null}], \"telemetry\": {\"crash_reports\": true, "
                                           "\"more\": {}}}\n\t \n"));

struct OffCase {
    const char* name;
    std::optional<std::string> config;  // none: no file
};

class OptInOff : public Reporting, public ::testing::WithParamInterface<OffCase> {};

TEST_P(OptInOff, nothing_is_started_written_or_sent) {
    if (GetParam().config) write_config(home, *GetParam().config);
    ::testing::internal::CaptureStderr();
    auto guard = init({.home = home.path(), .dsn = receiver.dsn()});
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(guard);
    EXPECT_EQ(current_client(), nullptr);
    add_breadcrumb({{"message", "m"}});
    EXPECT_EQ(capture_event({{"message", "m"}}), "");
    EXPECT_TRUE(receiver.requests().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Config, OptInOff,
    ::testing::Values(OffCase{"missing_file", std::nullopt}, OffCase{"empty_file", ""},
                      OffCase{"telemetry_absent", R"({"language": "en"})"},
                      OffCase{"telemetry_null", R"({"telemetry": null})"},
                      OffCase{"crash_reports_false", R"({"telemetry": {"crash_reports": false}})"},
                      OffCase{"crash_reports_absent", R"({"telemetry": {"anon_id": "a"}})"},
                      OffCase{"crash_reports_as_text", R"({"telemetry": {"crash_reports": "true"}})"},
                      OffCase{"crash_reports_null", R"({"telemetry": {"crash_reports": null}})"},
                      OffCase{"anon_id_as_number", R"({"telemetry": {"crash_reports": true, "anon_id": 7}})"},
                      OffCase{"telemetry_as_list", R"({"telemetry": [true]})"},
                      OffCase{"duplicate_top_level_key",
                              R"({"telemetry": {"crash_reports": false}, "telemetry": {"crash_reports": true}})"},
                      OffCase{"duplicate_inner_key", R"({"telemetry": {"crash_reports": true, "crash_reports": true}})"},
                      OffCase{"duplicate_ignored_key", R"({"x": 1, "x": 2, "telemetry": {"crash_reports": true}})"},
                      OffCase{"trailing_text", R"({"telemetry": {"crash_reports": true}} x)"},
                      OffCase{"second_document", R"({"telemetry": {"crash_reports": true}}{})"},
                      OffCase{"root_is_a_list", R"([{"telemetry": {"crash_reports": true}}])"},
                      OffCase{"invalid_json", R"({"telemetry": {"crash_reports": true})"},
                      OffCase{"invalid_utf8", "{\"x\": \"\xff\", \"telemetry\": {\"crash_reports\": true}}"}),
    [](const ::testing::TestParamInfo<OffCase>& param_info) { return std::string(param_info.param.name); });

TEST_F(Reporting, only_the_latest_hundred_breadcrumbs_travel) {
    auto guard = start(R"({"telemetry": {"crash_reports": true}})");
    ASSERT_TRUE(guard);
    for (int i = 0; i < 105; ++i) add_breadcrumb({{"message", "crumb " + std::to_string(i)}});
    add_breadcrumb(base::Json("not an object"));
    capture_event({{"message", "m"}});
    ASSERT_TRUE(guard->client().flush(WAIT));
    const base::Json event = event_of(receiver.requests().at(0));
    const auto& crumbs = event["breadcrumbs"]["values"];
    ASSERT_EQ(crumbs.size(), 100u);
    EXPECT_EQ(crumbs[0]["message"], "crumb 5");
    EXPECT_EQ(crumbs[99]["message"], "crumb 104");
    EXPECT_TRUE(crumbs[0]["timestamp"].is_string());
}

TEST_F(Reporting, a_busy_service_never_blocks_the_caller_and_the_queue_is_bounded) {
    auto guard = start(R"({"telemetry": {"crash_reports": true}})");
    ASSERT_TRUE(guard);
    receiver.hold();
    ASSERT_NE(capture_event({{"message", "first"}}), "");
    ASSERT_TRUE(receiver.wait_for(1, WAIT));  // the first is in flight and held
    std::size_t queued = 0;
    for (int i = 0; i < 40; ++i) queued += capture_event({{"message", "more"}}).empty() ? 0 : 1;
    EXPECT_EQ(queued, 30u);
    receiver.release();
    ASSERT_TRUE(guard->client().flush(WAIT));
    EXPECT_EQ(receiver.requests().size(), 31u);
}

TEST(ReportingPause, a_rate_limited_service_gets_nothing_until_its_pause_ends) {
    TempDir home;
    write_config(home, R"({"telemetry": {"crash_reports": true}})");
    LoopbackReceiver receiver(429, "Retry-After: 60\r\n");
    auto guard = init({.home = home.path(), .dsn = receiver.dsn()});
    ASSERT_TRUE(guard);
    capture_event({{"message", "one"}});
    ASSERT_TRUE(guard->client().flush(WAIT));
    EXPECT_EQ(capture_event({{"message", "two"}}), "");
    ASSERT_TRUE(guard->client().flush(WAIT));
    EXPECT_EQ(receiver.requests().size(), 1u);
}

TEST_F(Reporting, dropping_the_guard_sends_what_is_queued_and_ends_reporting) {
    auto guard = start(R"({"telemetry": {"crash_reports": true}})");
    ASSERT_TRUE(guard);
    capture_event({{"message", "last words"}});
    guard.reset();
    EXPECT_EQ(receiver.requests().size(), 1u);
    EXPECT_EQ(current_client(), nullptr);
    EXPECT_EQ(capture_event({{"message", "after"}}), "");
}

TEST_F(Reporting, relayed_envelopes_are_scrubbed_and_sent_to_the_same_project) {
    auto guard = start(R"({"telemetry": {"crash_reports": true}})");
    ASSERT_TRUE(guard);
    const std::string web_envelope =
        "{\"event_id\":\"11111111111111111111111111111111\",\"dsn\":\"https://other@elsewhere/9\"}\n"
        "{\"type\":\"attachment\",\"length\":14}\n/Users/alice/x\n"
        "{\"type\":\"event\"}\n"
        "{\"event_id\":\"11111111111111111111111111111111\",\"message\":\"web failed for carol@example.com\","
        "\"tags\":{\"process\":\"web\"},\"breadcrumbs\":[{\"message\":\"token=abcdefgh\"}]}\n";
    ASSERT_TRUE(guard->client().capture_envelope(web_envelope));
    EXPECT_FALSE(guard->client().capture_envelope("not an envelope"));
    ASSERT_TRUE(guard->client().flush(WAIT));

    const auto requests = receiver.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].body.find("alice"), std::string::npos);
    EXPECT_EQ(Envelope::parse(requests[0].body)->header["dsn"], receiver.dsn());
    const base::Json event = event_of(requests[0]);
    EXPECT_EQ(event["message"], "web failed for <email>");
    EXPECT_EQ(event["tags"]["process"], process_tag);
    EXPECT_EQ(event["breadcrumbs"][0]["message"], "token=***");
}

TEST_F(Reporting, relayed_breadcrumbs_travel_scrubbed_with_the_next_event) {
    auto guard = start(R"({"telemetry": {"crash_reports": true}})");
    ASSERT_TRUE(guard);
    guard->client().add_breadcrumb({{"category", "ui.click"}, {"message", "clicked dave@example.com"}});
    capture_event({{"message", "m"}});
    ASSERT_TRUE(guard->client().flush(WAIT));
    const base::Json event = event_of(receiver.requests().at(0));
    EXPECT_EQ(event["breadcrumbs"]["values"][0]["message"], "clicked <email>");
}

TEST_F(Reporting, a_survived_failure_is_reported_as_handled_and_the_process_goes_on) {
    auto guard = start(R"({"telemetry": {"crash_reports": true}})");
    ASSERT_TRUE(guard);
    ::testing::internal::CaptureStderr();
    base::report_error("std::bad_alloc in /Users/alice/kelo");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "internal error: std::bad_alloc in /Users/alice/kelo\n");
    ASSERT_TRUE(guard->client().flush(WAIT));
    ASSERT_EQ(receiver.requests().size(), 1u);
    const base::Json event = event_of(receiver.requests()[0]);
    EXPECT_EQ(event["level"], "error");
    const auto& exception = event["exception"]["values"][0];
    EXPECT_EQ(exception["type"], "InternalError");
    EXPECT_EQ(exception["value"], "std::bad_alloc in /Users/<user>/kelo");
    EXPECT_EQ(exception["mechanism"], base::Json({{"type", "report_error"}, {"handled", true}}));
}

// Runs the child program and returns its wait status.
int run_child(const TempDir& home, const LoopbackReceiver& receiver, const char* mode) {
    const std::string home_text = home.path().string();
    const std::string dsn = receiver.dsn();
    const char* argv[] = {TELEMETRY_CHILD, home_text.c_str(), dsn.c_str(), mode, nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, TELEMETRY_CHILD, nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

struct FatalCase {
    const char* mode;
    const char* type;
    const char* value;  // as scrubbed
    const char* mechanism;
};

class ProcessEnd : public Reporting, public ::testing::WithParamInterface<FatalCase> {};

TEST_P(ProcessEnd, a_fatal_failure_is_reported_before_the_process_aborts) {
    write_config(home, R"({"telemetry": {"crash_reports": true}})");
    const int status = run_child(home, receiver, GetParam().mode);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) << status;
    ASSERT_EQ(receiver.requests().size(), 1u);
    const base::Json event = event_of(receiver.requests()[0]);
    EXPECT_EQ(event["level"], "fatal");
    const auto& exception = event["exception"]["values"][0];
    EXPECT_EQ(exception["type"], GetParam().type);
    EXPECT_EQ(exception["value"], GetParam().value);
    EXPECT_EQ(exception["mechanism"], base::Json({{"type", GetParam().mechanism}, {"handled", false}}));
    EXPECT_FALSE(exception["stacktrace"]["frames"].empty());
}

INSTANTIATE_TEST_SUITE_P(
    Reporting, ProcessEnd,
    ::testing::Values(FatalCase{"internal_error", "InternalError",
                                "state looked up before registration in /Users/<user>/kelo", "internal_error"},
                      FatalCase{"terminate", "std::runtime_error", "boom token=***", "terminate"}),
    [](const ::testing::TestParamInfo<FatalCase>& param_info) { return std::string(param_info.param.mode); });

TEST_F(Reporting, what_is_queued_at_exit_is_still_sent) {
    write_config(home, R"({"telemetry": {"crash_reports": true}})");
    const int status = run_child(home, receiver, "exit");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ASSERT_EQ(receiver.requests().size(), 1u);
    EXPECT_EQ(event_of(receiver.requests()[0])["message"], "bye from /home/<user>");
}

}  // namespace
}  // namespace telemetry
