#include <gtest/gtest.h>

#include <string>

#include "support/command_output.hpp"
#include "support/temp_dir.hpp"
#include "telemetry/envelope.hpp"
#include "telemetry/relay_plugin.hpp"

namespace telemetry {
namespace {

// Runs the injected page script under node in a stand-in window; the harness prints
// what the script handed to the host.
base::Json run_page_script(const std::string& origin, const std::string& place) {
    test_support::TempDir dir;
    test_support::write_file(dir / "relay.js", relay_frame_script());
    const std::string command = "node " TELEMETRY_SCRIPT_HARNESS " " + (dir / "relay.js").string() + " '" +
                                origin + "' " + place;
    const auto [output, status] = test_support::run_command(command);
    EXPECT_EQ(status, 0) << output;
    auto parsed = base::parse_json_strict(output);
    EXPECT_TRUE(parsed) << output;
    return parsed ? *parsed : base::Json();
}

base::Json event_in(const base::Json& call) {
    auto envelope = Envelope::parse(call["args"]["envelope"].get<std::string>());
    EXPECT_TRUE(envelope) << envelope.error();
    if (!envelope || envelope->items.size() != 1) return {};
    EXPECT_EQ(envelope->items[0].header["length"], envelope->items[0].payload.size());
    return base::Json::parse(envelope->items[0].payload);
}

TEST(RelayScript, uncaught_errors_and_page_reports_go_to_the_relay_commands) {
    const base::Json run = run_page_script("kelo://localhost", "top");
    ASSERT_EQ(run["relay"], true);
    ASSERT_EQ(run["calls"].size(), 4u);

    const base::Json& calls = run["calls"];
    EXPECT_EQ(calls[0]["command"], "plugin:sentry|envelope");
    const base::Json error = event_in(calls[0]);
    EXPECT_EQ(error["exception"]["values"][0]["type"], "TypeError");
    EXPECT_EQ(error["exception"]["values"][0]["value"], "bad /Users/alice/x");  // the host scrubs it
    EXPECT_EQ(error["exception"]["values"][0]["mechanism"]["type"], "onerror");
    EXPECT_EQ(error["event_id"].get<std::string>().size(), 32u);

    const base::Json rejection = event_in(calls[1]);
    EXPECT_EQ(rejection["exception"]["values"][0]["value"], "plain reason");
    EXPECT_EQ(rejection["exception"]["values"][0]["mechanism"]["type"], "onunhandledrejection");

    EXPECT_EQ(calls[2], base::Json::parse(R"({"command": "plugin:sentry|breadcrumb",
                                              "args": {"breadcrumb": {"message": "clicked"}}})"));
    EXPECT_EQ(calls[3], base::Json::parse(R"({"command": "plugin:sentry|envelope",
                                              "args": {"envelope": "raw envelope"}})"));
    // A refused call resolves false instead of raising a new error.
    EXPECT_EQ(run["results"], base::Json::parse("[false, true]"));
}

TEST(RelayScript, frames_and_foreign_pages_report_nothing) {
    for (const auto& [origin, place] : {std::pair{"kelo://localhost", "frame"}, std::pair{"https://example.org", "top"}}) {
        const base::Json run = run_page_script(origin, place);
        EXPECT_EQ(run["relay"], false) << origin << " " << place;
        EXPECT_TRUE(run["calls"].empty()) << origin << " " << place;
    }
}

}  // namespace
}  // namespace telemetry
