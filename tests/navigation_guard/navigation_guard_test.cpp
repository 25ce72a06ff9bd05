// The navigation guard's rule on destinations as the shell parses them, its log line and
// breadcrumb, and its decisions against those on node's parse of the same inputs.

#include "navigation_guard/navigation_guard.hpp"

#include <gtest/gtest.h>

#include "app_config/app_context.hpp"
#include "shell/harness.hpp"
#include "support/case_name.hpp"
#include "support/node_url.hpp"
#include "telemetry/report_support.hpp"

namespace navigation_guard {
namespace {

struct Case {
    std::string name;
    std::string destination;
    bool allowed;
    std::string logged = "";  // the sanitized destination of a refused one
};

const std::vector<Case> cases = {
    {"own_pages", "kelo://localhost/index.html?workbench=a#x", true},
    {"own_pages_with_a_port", "kelo://localhost:1420/index.html", false, "kelo://localhost:1420"},
    {"own_pages_with_a_capital_host", "kelo://LOCALHOST/index.html", false, "kelo://LOCALHOST"},
    {"own_host_name_over_https", "https://kelo.localhost/index.html", true},
    {"own_host_name_with_the_default_port", "https://kelo.localhost:443/", true},
    {"own_host_name_in_capitals", "http://KELO.LocalHost/", true},
    {"own_host_name_with_another_port", "https://kelo.localhost:8443/x?q#f", false, "https://kelo.localhost:8443"},
    {"localhost_with_a_port", "http://localhost:5173/", true},
    {"localhost_in_capitals", "http://LOCALHOST/", true},
    {"localhost_with_a_trailing_dot", "http://localhost./", false, "http://localhost."},
    {"loopback_with_port_and_path", "http://127.0.0.1:8080/api/x", true},
    {"anywhere_in_127_slash_8", "http://127.200.1.1/", true},
    {"unspecified_ipv4_with_a_port", "http://0.0.0.0:3000/", true},
    {"elsewhere_in_0_slash_8", "http://0.1.2.3/", false, "http://0.1.2.3"},
    {"ipv6_loopback_with_a_port", "http://[::1]:9000/", true},
    {"ipv6_unspecified", "http://[::]/", true},
    {"ipv6_loopback_written_out", "http://[0:0:0:0:0:0:0:1]/", true},
    {"short_ipv4_form", "http://127.1/", true},
    {"hexadecimal_ipv4_form", "http://0x7f.0.0.1/", true},
    {"one_number_ipv4_form", "http://2130706433:81/", true},
    {"percent_encoded_localhost", "http://%6c%6f%63%61%6c%68%6f%73%74/", true},
    {"full_width_localhost", "http://\xEF\xBC\xAC\xEF\xBC\xAF\xEF\xBC\xA3\xEF\xBC\xA1\xEF\xBC\xAC\xEF\xBC\xA8"
                             "\xEF\xBC\xAF\xEF\xBC\xB3\xEF\xBC\xB4/",
     true},
    {"user_information_before_loopback", "http://evil.com@127.0.0.1/", true},
    {"user_information_before_an_outside_host", "http://127.0.0.1@evil.com/", false, "http://evil.com"},
    {"backslash_ends_the_host", "http:\\\\127.0.0.1\\@evil.com/", true},
    {"private_address", "http://10.0.0.5/", false, "http://10.0.0.5"},
    {"ipv4_mapped_loopback", "http://[::ffff:127.0.0.1]/", false, "http://[::ffff:7f00:1]"},
    {"ipv6_other_address", "http://[::2]/", false, "http://[::2]"},
    {"host_that_begins_with_localhost", "http://localhost.evil.com/", false, "http://localhost.evil.com"},
    {"host_that_ends_with_a_loopback_address_is_no_host", "http://evil.com.127.0.0.1/", false},
    {"outside_https_host", "https://example.com/", false, "https://example.com"},
    {"outside_host_with_port_path_query_fragment", "https://example.com:8443/a/b?token=1#frag", false,
     "https://example.com:8443"},
    {"about_blank", "about:blank", true},
    {"about_srcdoc", "about:srcdoc", true},
    {"about_blank_with_a_fragment", "about:blank#top", false, "about:"},
    {"other_about_page", "about:config", false, "about:"},
    {"javascript", "javascript:alert(document.cookie)", false, "javascript:"},
    {"file", "file:///etc/passwd", false, "file://"},
    {"file_on_localhost", "file://localhost/etc/passwd", false, "file://"},
    {"data", "data:text/html,<script>1</script>", false, "data:"},
    {"mailto", "mailto:someone@example.com", false, "mailto:"},
    {"ftp_on_localhost", "ftp://localhost/", false, "ftp://localhost"},
    {"websocket_on_localhost", "ws://localhost/", false, "ws://localhost"},
    {"blob", "blob:kelo://localhost/1234", false, "blob:"},
    {"other_custom_scheme", "asset://localhost/x", false, "asset://localhost"},
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// Where the application serves its own pages, as its context says.
const OwnPages& own() {
    static const OwnPages pages = [] {
        const auto context = app_config::generate_context(shell::EmbeddedAssetTable{});
        if (!context) return OwnPages{};
        return own_pages(*context);
    }();
    return pages;
}

// What the shell and the guard decide together: a destination the shell's parser refuses
// is cancelled before the guard is asked.
bool decision_on(const std::string& input) {
    const auto url = shell::parse_url(input);
    return url && is_allowed_navigation(*url, own());
}

class Decisions : public ::testing::TestWithParam<Case> {};

TEST_P(Decisions, the_guard_allows_only_own_pages_and_local_servers) {
    const Case& c = GetParam();
    EXPECT_EQ(decision_on(c.destination), c.allowed);
    const auto url = shell::parse_url(c.destination);
    if (!c.allowed && !c.logged.empty()) {
        ASSERT_TRUE(url) << url.error();
        EXPECT_EQ(sanitized_destination(*url), c.logged);
    }
}

INSTANTIATE_TEST_SUITE_P(NavigationGuard, Decisions, ::testing::ValuesIn(cases), test_support::case_name);

// The decision the guard makes on node's parse of an input; an input node refuses is no
// destination a web view could load, so the navigation is cancelled.
bool decision_on(const std::optional<test_support::UrlParts>& parts) {
    if (!parts) return false;
    shell::Url url;
    url.scheme = parts->scheme;
    url.href = parts->href;
    if (!parts->host.empty()) url.host = parts->host;
    if (!parts->port.empty()) url.port = static_cast<std::uint16_t>(std::stoi(parts->port));
    return is_allowed_navigation(url, own());
}

void expect_same_decisions_as_on_node(const std::vector<std::string>& inputs) {
    const auto reference = test_support::node_parse(inputs);
    ASSERT_EQ(reference.size(), inputs.size());
    std::size_t allowed = 0;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const bool ours = decision_on(inputs[i]);
        EXPECT_EQ(ours, decision_on(reference[i])) << ::testing::PrintToString(inputs[i]);
        if (ours) ++allowed;
    }
    // Both answers occur, so the comparison says something.
    EXPECT_GT(allowed, 0u);
    EXPECT_LT(allowed, inputs.size());
}

TEST(NavigationGuard, the_table_decides_as_it_would_on_nodes_parse) {
    std::vector<std::string> inputs;
    for (const auto& c : cases) inputs.push_back(c.destination);
    expect_same_decisions_as_on_node(inputs);
}

TEST(NavigationGuard, generated_destinations_are_decided_as_they_would_be_on_nodes_parse) {
    expect_same_decisions_as_on_node(test_support::generated_url_inputs(20000, 1109));
}

TEST(NavigationGuard, the_applications_own_origin_is_allowed) {
    const auto context = app_config::generate_context(shell::EmbeddedAssetTable{});
    ASSERT_TRUE(context) << context.error();
    const auto url = shell::parse_url(context->local_origin + "/index.html");
    ASSERT_TRUE(url);
    EXPECT_EQ(own().scheme, "kelo");
    EXPECT_EQ(own().host, "localhost");
    EXPECT_EQ(own().http_host, "kelo.localhost");
    EXPECT_TRUE(is_allowed_navigation(*url, own()));
}

shell::Builder guarded() {
    shell::Builder builder;
    builder.plugin(init());
    return builder;
}

TEST(NavigationGuard, a_refused_navigation_is_logged_without_path_query_or_user) {
    shell::headless::Harness harness(guarded());
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(harness.navigate("main", "https://alice:secret@example.com:8443/private/x?token=1#f"));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[navigation-guard] blocked WebView navigation window=main destination=https://example.com:8443\n");
}

TEST(NavigationGuard, an_allowed_navigation_logs_nothing) {
    shell::headless::Harness harness(guarded());
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(harness.navigate("main", "http://localhost:5173/"));
    EXPECT_TRUE(harness.navigate("main", "about:srcdoc"));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(NavigationGuard, the_own_pages_are_those_of_the_context_the_application_runs_with) {
    auto context = shell::headless::minimal_context();
    context.local_origin = "app://pages";
    context.local_http_host = "pages.localhost";
    shell::headless::Harness harness(guarded(), context);
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(harness.navigate("main", "app://pages/index.html"));
    EXPECT_TRUE(harness.navigate("main", "https://pages.localhost/index.html"));
    EXPECT_FALSE(harness.navigate("main", "kelo://localhost/index.html"));
    EXPECT_FALSE(harness.navigate("main", "https://kelo.localhost/index.html"));
    ::testing::internal::GetCapturedStderr();
}

TEST(NavigationGuard, the_plugin_is_named_and_has_only_the_hook_and_the_set_up_that_learns_the_own_origin) {
    const shell::Plugin plugin = init();
    EXPECT_EQ(plugin.name, "navigation-guard");
    EXPECT_TRUE(plugin.on_navigation);
    EXPECT_TRUE(plugin.setup);
    EXPECT_TRUE(plugin.frame_script.empty());
    EXPECT_FALSE(plugin.on_invoke);
}

class GuardWhileReporting : public telemetry_test::Reporting {};

TEST_F(GuardWhileReporting, a_refused_navigation_travels_as_a_breadcrumb_with_the_next_report) {
    auto guard = start(R"({"telemetry": {"crash_reports": true}})");
    ASSERT_TRUE(guard);
    shell::headless::Harness harness(guarded());
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(harness.navigate("main", "http://127.0.0.1:8080/"));
    EXPECT_FALSE(harness.navigate("main", "https://example.com/x"));
    (void)::testing::internal::GetCapturedStderr();
    telemetry::capture_event({{"message", "after the navigation"}});
    ASSERT_TRUE(guard->client().flush(telemetry_test::WAIT));
    const auto requests = receiver.requests();
    ASSERT_EQ(requests.size(), 1u);
    const base::Json event = telemetry_test::event_of(requests[0]);
    ASSERT_EQ(event["breadcrumbs"]["values"].size(), 1u);
    const base::Json& crumb = event["breadcrumbs"]["values"][0];
    EXPECT_EQ(crumb["category"], "navigation.guard");
    EXPECT_EQ(crumb["level"], "warning");
    EXPECT_EQ(crumb["message"], "blocked WebView navigation window=main destination=https://example.com");
}

}  // namespace
}  // namespace navigation_guard
