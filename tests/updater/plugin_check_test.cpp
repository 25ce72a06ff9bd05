// The updater plugin's own check, run on the component against the endpoint of the
// plugin's settings.

#include "updater/plugin_check.hpp"

#include <gtest/gtest.h>

#include "component/fixtures.hpp"
#include "component/loopback_http.hpp"
#include "shell/harness.hpp"
#include "shell_plugins/plugins.hpp"

namespace updater_test {
namespace {

using base::Json;

// GoogleTest builds a new fixture for each test, so the served paths and the list of requests
// start afresh every time.
class PluginCheck : public ::testing::Test {
protected:
    // The application runs as version 1.4.0, the value that the served versions are measured
    // against. The endpoint is taken from the running loopback server, so the settings can only be
    // put together at run time.
    shell::AppContext context() const {
        auto context = shell::headless::minimal_context();
        context.package.version = *base::parse_semver("1.4.0");
        context.plugins.emplace("updater", Json{{"dangerousInsecureTransportProtocol", true},
                                                {"endpoints", Json::array({server.url("/stable.json")})},
                                                {"pubkey", signed_bundle().release_key.pubkey}});
        return context;
    }

    // Publishes the manifest and has to run before check(), since an unserved path answers 404.
    // Keys in extra are merged last, so they add to the three basic ones and would replace any of
    // the same name.
    void serve(const std::string& version, Json extra = Json::object()) {
        Json manifest{{"version", version}, {"url", server.url("/bundle")}, {"signature", signed_bundle().prehashed}};
        manifest.update(extra);
        server.serve("/stable.json", HttpResponse::ok(base::to_json_compact(manifest)));
    }

    // Starts a fresh application with the plugin for each call and sends the command through
    // invoke, so the plugin's registration and settings are exercised along with the check itself.
    shell::Reply check(Json options = Json::object()) {
        shell::Builder builder;
        builder.plugin(shell_plugins::updater_plugin(updater::plugin_check));
        shell::headless::Harness harness(std::move(builder), context());
        return harness.invoke("main", "plugin:updater|check", std::move(options));
    }

    LoopbackHttp server;
};

TEST_F(PluginCheck, replies_with_the_newer_release_of_the_configured_endpoint_whatever_the_options) {
    serve("1.5.0", Json{{"notes", "Faster start"}, {"pub_date", "2025-03-04T05:06:07Z"}});
    // None of these options may leave a trace: the reply must be the one the settings alone would
    // give.
    const auto reply = check(Json{{"target", "darwin-aarch64"}, {"timeout", 1}, {"headers", {{"X-Channel", "beta"}}}});
    ASSERT_TRUE(reply.has_value()) << reply.error();
    // The manifest's notes come back as body, and pub_date is rewritten: 05:06:07Z becomes
    // 5:06:07.0 +00:00:00, with no leading zero on the hour, a fraction, and an offset that
    // includes seconds.
    EXPECT_EQ(base::to_json_compact(*reply),
              R"({"version":"1.5.0","currentVersion":"1.4.0","date":"2025-03-04 5:06:07.0 +00:00:00","body":"Faster start"})");
    // A check reads the manifest once and does not fetch /bundle, which is why serve() can name
    // that path without serving it.
    EXPECT_EQ(server.requested(), std::vector<std::string>{"/stable.json"});
}

TEST_F(PluginCheck, replies_null_when_the_release_is_not_newer) {
    // Equal to the running version, the boundary case: being up to date is a successful reply
    // holding null, not an error.
    serve("1.4.0");
    const auto reply = check();
    ASSERT_TRUE(reply.has_value()) << reply.error();
    EXPECT_EQ(*reply, nullptr);
}

TEST_F(PluginCheck, a_failed_check_rejects_with_the_components_text) {
    // Nothing was served, so the endpoint answers 404 and the error text names the URL that
    // failed.
    const auto reply = check();
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error(), server.url("/stable.json") + ": the server answered with HTTP status 404");
}

// Missing settings come back as an error value from configured_updater, before there is any
// endpoint to ask.
TEST(PluginCheckSettings, an_application_without_updater_settings_has_no_configured_updater) {
    shell::headless::Harness harness{shell::Builder{}};
    const auto builder = updater::configured_updater(harness.app());
    ASSERT_FALSE(builder.has_value());
    EXPECT_EQ(builder.error(), "the updater has no settings");
}

}  // namespace
}  // namespace updater_test
