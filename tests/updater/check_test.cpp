// The updater's own check: the network environment from the configuration file, the
// download site and manifest it picks, and the texts of its failures, against loopback
// download sites and real signatures.

#include "updater/check.hpp"

#include <gtest/gtest.h>

#include "component/fixtures.hpp"
#include "component/loopback_http.hpp"
#include "shell/harness.hpp"
#include "support/case_name.hpp"
#include "support/env.hpp"
#include "support/home.hpp"

namespace updater_test {
namespace {

using namespace std::chrono_literals;
using base::Json;

// One configuration and the environment it must give. An empty `config` is not an empty file: no
// config.json is written at all, so the reader meets a directory without one.
struct EnvironmentCase {
    std::string name;
    std::optional<std::string> config;  // config.json, or none for no file
    std::string expected;
};

class NetworkEnvironment : public ::testing::TestWithParam<EnvironmentCase> {
protected:
    test_support::TempDir dir;
    // Declared after `dir` because members are initialised in declaration order and this
    // initialiser reads dir.path(). With the two swapped it would use a directory that is not yet
    // constructed.
    test_support::ScopedEnv data_dir{"KELO_HOME_DIR", dir.path().string()};
};

TEST_P(NetworkEnvironment, only_the_exact_string_cn_chooses_the_mainland_china_site) {
    if (GetParam().config) test_support::write_file(dir / "config.json", *GetParam().config);
    EXPECT_EQ(updater::read_network_environment(), GetParam().expected);
}

// The answer is "cn" only when a readable document's last value for the top-level key is exactly
// that string. Three rows hold "cn" in a document that cannot be used: "not_json" lacks its
// closing brace, "not_utf8" has the byte 0xff in another value, and "nested_past_the_limit" puts
// 128 arrays inside the object, 129 levels in all. A repeated key is no error: "cn" followed by
// "global" gives "global", and the reverse order gives "cn".
INSTANTIATE_TEST_SUITE_P(
    Cases, NetworkEnvironment,
    ::testing::Values(EnvironmentCase{"no_file", std::nullopt, "global"},
                      EnvironmentCase{"cn", R"({"language":"zh-CN","networkEnvironment":"cn"})", "cn"},
                      EnvironmentCase{"global", R"({"networkEnvironment":"global"})", "global"},
                      EnvironmentCase{"capitals", R"({"networkEnvironment":"CN"})", "global"},
                      EnvironmentCase{"leading_space", R"({"networkEnvironment":" cn"})", "global"},
                      EnvironmentCase{"null", R"({"networkEnvironment":null})", "global"},
                      EnvironmentCase{"number", R"({"networkEnvironment":1})", "global"},
                      EnvironmentCase{"top_level_array", R"([{"networkEnvironment":"cn"}])", "global"},
                      EnvironmentCase{"not_json", R"({"networkEnvironment":"cn")", "global"},
                      EnvironmentCase{"not_utf8", "{\"networkEnvironment\":\"cn\",\"x\":\"\xff\"}", "global"},
                      EnvironmentCase{"another_key_repeated", R"({"x":1,"x":2,"networkEnvironment":"cn"})", "cn"},
                      EnvironmentCase{"repeated_keeps_the_later_value",
                                      R"({"networkEnvironment":"cn","a":{"b":1,"b":2},"networkEnvironment":"global"})",
                                      "global"},
                      EnvironmentCase{"repeated_later_cn", R"({"networkEnvironment":"global","networkEnvironment":"cn"})",
                                      "cn"},
                      EnvironmentCase{"nested_past_the_limit",
                                      R"({"networkEnvironment":"cn","x":)" + std::string(128, '[') +
                                          std::string(128, ']') + "}",
                                      "global"}),
    test_support::case_name);

// Both places hold a file, with opposite answers, so the result tells which of the two was read.
TEST(NetworkEnvironmentDirectory, kelo_home_dir_wins_over_the_home_directory) {
    test_support::TempDir home;
    test_support::TempDir data;
    test_support::write_file(home / ".kelo" / "config.json", R"({"networkEnvironment":"global"})");
    test_support::write_file(data / "config.json", R"({"networkEnvironment":"cn"})");
    test_support::ScopedHome scoped_home(home.path());
    {
        // The variable may be set where the tests run, so it is removed explicitly. The block ends
        // this override before the next one is made.
        test_support::ScopedEnv unset("KELO_HOME_DIR", std::nullopt);
        EXPECT_EQ(updater::read_network_environment(), "global");
    }
    test_support::ScopedEnv set("KELO_HOME_DIR", data.path().string());
    EXPECT_EQ(updater::read_network_environment(), "cn");
}

// The home file says "cn" here because "global" is also the answer for a missing file, as the
// "no_file" case shows. Only "cn" proves that .kelo/config.json was read.
TEST(NetworkEnvironmentDirectory, without_kelo_home_dir_the_home_directory_decides) {
    test_support::TempDir home;
    test_support::write_file(home / ".kelo" / "config.json", R"({"networkEnvironment":"cn"})");
    test_support::ScopedHome scoped_home(home.path());
    test_support::ScopedEnv unset("KELO_HOME_DIR", std::nullopt);
    EXPECT_EQ(updater::read_network_environment(), "cn");
}

// What a check is set up with; a test changes one field.
struct FetchSettings {
    // The loopback sites speak plain HTTP, so with this off a check ends in "updater endpoints: "
    // and finds no release.
    bool insecure_transport = true;
    std::string pubkey = signed_bundle().release_key.pubkey;
    std::optional<std::string> global_site = std::nullopt;  // none: the global server
};

// An application whose updater settings trust the release key and whose download sites
// are two loopback servers.
class FetchUpdate : public ::testing::Test {
protected:
    // Builds an application for this one check and drops it on return, so a test can call it
    // repeatedly with other settings. There are three outcomes: an error text, a value without a
    // release when nothing newer is offered, and a value with the release.
    std::expected<std::optional<updater::component::Release>, std::string> fetch(const std::string& channel,
                                                                                  FetchSettings settings = FetchSettings()) {
        auto context = shell::headless::minimal_context();
        context.package.version = *base::parse_semver("1.4.0");
        // The endpoint lies in the reserved domain "invalid", which does not resolve. A check that
        // asked it instead of the sites in updater::Deployment would fail, so a successful one
        // shows where the address came from.
        context.plugins.emplace("updater", Json{{"dangerousInsecureTransportProtocol", settings.insecure_transport},
                                                {"endpoints", Json::array({"https://unused.invalid/stable.json"})},
                                                {"pubkey", settings.pubkey}});
        shell::Builder builder;
        // The order matters: the first address is the global site and the second the one for "cn".
        // The third field, the install target, stays empty because a check installs nothing.
        builder.manage(std::make_shared<updater::Deployment>(
            updater::Deployment{settings.global_site.value_or(global.url("")), cn.url(""), std::nullopt}));
        shell::headless::Harness harness(std::move(builder), std::move(context));
        return updater::fetch_update(harness.app(), channel);
    }

    // Nothing is served at /bundle.tar.gz, although the manifest names it: the check reads the
    // manifest alone, and a fetch of the bundle would show up in the requested paths that the
    // tests compare.
    void serve(LoopbackHttp& site, const std::string& channel, const std::string& version) {
        site.serve("/downloads/kelowyn/update/" + channel + ".json",
                   HttpResponse::ok(base::to_json_compact(Json{{"version", version},
                                                               {"url", site.url("/bundle.tar.gz")},
                                                               {"signature", signed_bundle().prehashed}})));
    }

    // Call it before fetch(), which reads the file. Without it there is no config.json and the
    // global site is asked.
    void network(const std::string& environment) {
        test_support::write_file(dir / "config.json", Json{{"networkEnvironment", environment}}.dump());
    }

    test_support::TempDir dir;
    test_support::ScopedEnv data_dir{"KELO_HOME_DIR", dir.path().string()};
    LoopbackHttp global;
    LoopbackHttp cn;
};

TEST_F(FetchUpdate, the_global_site_serves_the_channels_manifest_and_the_release_gets_600_seconds_to_download) {
    serve(global, "beta", "1.5.0");
    const auto found = fetch("beta");
    ASSERT_TRUE(found.has_value()) << found.error();
    ASSERT_TRUE(found->has_value());
    EXPECT_EQ((*found)->version, "1.5.0");
    EXPECT_EQ((*found)->timeout, std::chrono::milliseconds(600s));
    EXPECT_EQ(global.requested(), std::vector<std::string>{"/downloads/kelowyn/update/beta.json"});
    EXPECT_TRUE(cn.requested().empty());
}

TEST_F(FetchUpdate, the_network_environment_cn_asks_the_mainland_china_site) {
    network("cn");
    serve(cn, "stable", "1.5.0");
    const auto found = fetch("stable");
    ASSERT_TRUE(found.has_value()) << found.error();
    ASSERT_TRUE(found->has_value());
    EXPECT_EQ(cn.requested(), std::vector<std::string>{"/downloads/kelowyn/update/stable.json"});
    EXPECT_TRUE(global.requested().empty());
}

// 1.4.0 is the very version fetch() gives the application, the boundary case of "newer". The outer
// value is present and the inner one empty: being up to date is not a failure.
TEST_F(FetchUpdate, a_release_that_is_not_newer_than_the_running_version_is_no_release) {
    serve(global, "stable", "1.4.0");
    const auto found = fetch("stable");
    ASSERT_TRUE(found.has_value()) << found.error();
    EXPECT_FALSE(found->has_value());
}

// Nothing is served in this test, so the first row fails for want of a manifest. Each other row
// changes one field and leaves the rest at the defaults, so its different prefix comes from that
// field.
TEST_F(FetchUpdate, each_failing_step_has_its_prefix) {
    struct Failure {
        const char* step;
        FetchSettings settings;
        const char* prefix;
    };
    const Failure failures[] = {
        {"no manifest on the site", FetchSettings(), "update check: "},
        {"an address that does not parse", FetchSettings{.global_site = "not a site"}, "bad url: "},
        {"plain HTTP while the settings refuse it", FetchSettings{.insecure_transport = false}, "updater endpoints: "},
        {"a public key that is not one", FetchSettings{.pubkey = "bm90IGEga2V5"}, "updater build: "},
    };
    for (const auto& failure : failures) {
        const auto found = fetch("stable", failure.settings);
        ASSERT_FALSE(found.has_value()) << failure.step;
        EXPECT_TRUE(found.error().starts_with(failure.prefix)) << failure.step << ": " << found.error();
        // A text equal to the prefix would pass the line above and still not say what went wrong,
        // so the error has to be longer.
        EXPECT_GT(found.error().size(), std::string_view(failure.prefix).size()) << failure.step;
    }
}

}  // namespace
}  // namespace updater_test
