#include "telemetry/relay_plugin.hpp"

#include <gtest/gtest.h>

#include "report_support.hpp"
#include "shell/harness.hpp"

namespace telemetry {
namespace {

using shell::Json;
using shell::headless::Harness;
using telemetry_test::event_of;
using telemetry_test::WAIT;

class RelayPlugin : public telemetry_test::Reporting {
protected:
    void SetUp() override {
        guard = start(R"({"telemetry": {"crash_reports": true}})");
        ASSERT_TRUE(guard);
        shell::Builder builder;
        builder.plugin(relay_plugin(guard->shared_client()));
        harness.emplace(std::move(builder));
    }

    std::optional<ClientGuard> guard;
    std::optional<Harness> harness;
};

TEST_F(RelayPlugin, every_web_view_gets_the_page_script) {
    EXPECT_EQ(harness->app().get_window("main")->snapshot()->scripts,
              std::vector<std::string>{std::string(relay_frame_script())});
}

TEST_F(RelayPlugin, a_page_envelope_is_scrubbed_and_sent) {
    const std::string envelope =
        "{\"event_id\":\"22222222222222222222222222222222\"}\n{\"type\":\"event\"}\n"
        "{\"event_id\":\"22222222222222222222222222222222\",\"message\":\"failed for /Users/alice/x\"}\n";
    EXPECT_EQ(harness->invoke("main", "plugin:sentry|envelope", Json{{"envelope", envelope}}).value(), Json());
    ASSERT_TRUE(guard->client().flush(WAIT));
    ASSERT_EQ(receiver.requests().size(), 1u);
    EXPECT_EQ(event_of(receiver.requests()[0])["message"], "failed for /Users/<user>/x");
}

TEST_F(RelayPlugin, an_envelope_may_come_as_raw_bytes) {
    const std::string envelope = "{}\n{\"type\":\"event\"}\n{\"message\":\"mail eve@example.com\"}\n";
    EXPECT_TRUE(harness->invoke("main", "plugin:sentry|envelope", shell::Bytes(envelope.begin(), envelope.end())));
    ASSERT_TRUE(guard->client().flush(WAIT));
    ASSERT_EQ(receiver.requests().size(), 1u);
    EXPECT_EQ(event_of(receiver.requests()[0])["message"], "mail <email>");
}

TEST_F(RelayPlugin, a_page_breadcrumb_travels_scrubbed_with_the_next_event) {
    EXPECT_EQ(harness->invoke("main", "plugin:sentry|breadcrumb",
                              Json{{"breadcrumb", {{"category", "ui"}, {"message", "Bearer abcdef123"}}}})
                  .value(),
              Json());
    capture_event({{"message", "m"}});
    ASSERT_TRUE(guard->client().flush(WAIT));
    const Json event = event_of(receiver.requests().at(0));
    EXPECT_EQ(event["breadcrumbs"]["values"][0]["message"], "Bearer ***");
    EXPECT_EQ(event["breadcrumbs"]["values"][0]["category"], "ui");
}

struct BadCall {
    const char* command;
    shell::InvokeBody body;
    const char* error;
};

void PrintTo(const BadCall& call, std::ostream* os) { *os << call.command << " -> " << call.error; }

class RelayPluginRefusal : public RelayPlugin, public ::testing::WithParamInterface<BadCall> {};

TEST_P(RelayPluginRefusal, bad_arguments_are_rejected_and_nothing_is_sent) {
    auto reply = harness->invoke("main", GetParam().command, GetParam().body);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), GetParam().error);
    capture_event({{"message", "m"}});
    ASSERT_TRUE(guard->client().flush(WAIT));
    ASSERT_EQ(receiver.requests().size(), 1u);
    EXPECT_FALSE(event_of(receiver.requests()[0]).contains("breadcrumbs"));
}

INSTANTIATE_TEST_SUITE_P(
    Relay, RelayPluginRefusal,
    ::testing::Values(
        BadCall{"plugin:sentry|envelope", Json::object(),
                "invalid args `envelope` for command `envelope`: command envelope missing required key envelope"},
        BadCall{"plugin:sentry|envelope", Json{{"envelope", 5}},
                "invalid args `envelope` for command `envelope`: invalid type: integer `5`, expected a string"},
        BadCall{"plugin:sentry|envelope", Json{{"envelope", "not an envelope"}},
                "envelope header: invalid literal; last read: 'no' at line 1 column 2"},
        BadCall{"plugin:sentry|breadcrumb", Json{{"breadcrumb", "text"}},
                "invalid args `breadcrumb` for command `breadcrumb`: invalid type: string \"text\", expected a map"},
        BadCall{"plugin:sentry|breadcrumb", shell::Bytes{1, 2},
                "invalid args `breadcrumb` for command `breadcrumb`: command breadcrumb expected a value for key "
                "breadcrumb but the IPC call used a bytes payload"},
        BadCall{"plugin:sentry|event", Json{{"event", Json::object()}}, "Command plugin:sentry|event not found"}));

}  // namespace
}  // namespace telemetry
