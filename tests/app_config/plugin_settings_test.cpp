/*
 * Checks the plugin settings built into the application, above all those of the updater. Three
 * plugins have fixed values that are compared as compact JSON text, while the updater's entry is
 * checked against the download site and public key functions it must agree with. The key is then
 * taken apart by decode_public_key and finally given to the real minisign program, which must be
 * installed for that test to pass. The generated files live in a temporary directory.
 */
#include "app_config/plugin_settings.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/base64.hpp"
#include "support/command_output.hpp"
#include "support/temp_dir.hpp"

namespace {

using base::Json;

// Four names present and a size of four together rule out any further plugin. The second loop adds
// only a clearer message for plugins that deliberately have no settings.
TEST(PluginSettings, hold_exactly_the_four_configured_plugins) {
    const auto plugins = app_config::plugin_settings();
    EXPECT_EQ(plugins.size(), 4u);
    for (const char* name : {"deep-link", "opener", "shell", "updater"}) EXPECT_TRUE(plugins.contains(name)) << name;
    for (const char* name : {"dialog", "fs", "os", "global-shortcut", "sentry", "single-instance"})
        EXPECT_FALSE(plugins.contains(name)) << name;
}

struct Entry {
    const char* plugin;
    const char* json;
};

// googletest finds this by argument lookup and prints the plugin's name for a case instead of its
// raw bytes.
void PrintTo(const Entry& entry, std::ostream* out) { *out << entry.plugin; }

class FixedPluginEntry : public testing::TestWithParam<Entry> {};

// The comparison is on text, so the spelling of the JSON in the table must be compact, without
// spaces.
TEST_P(FixedPluginEntry, is_exactly_the_configured_value) {
    const auto plugins = app_config::plugin_settings();
    EXPECT_EQ(base::to_json_compact(plugins.at(GetParam().plugin)), GetParam().json);
}

INSTANTIATE_TEST_SUITE_P(Plugins, FixedPluginEntry,
                         testing::Values(Entry{"deep-link", R"({"desktop":{"schemes":["kelo-pair"]}})"},
                                         Entry{"opener", R"({"requireLiteralLeadingDot":false})"},
                                         Entry{"shell", R"({"open":true})"}));

TEST(PluginSettings, updater_allows_plain_http_and_starts_from_the_stable_manifest_of_the_global_site) {
    const auto updater = app_config::plugin_settings().at("updater");
    ASSERT_TRUE(updater.is_object());
    std::vector<std::string> keys;
    for (const auto& [key, value] : updater.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"dangerousInsecureTransportProtocol", "endpoints", "pubkey"}));
    EXPECT_EQ(updater["dangerousInsecureTransportProtocol"], true);
    const std::string site(app_config::global_download_site());
    // The address is spelled out here rather than built with update_manifest_url, so a mistake in
    // that function cannot hide itself.
    EXPECT_EQ(updater["endpoints"], Json::array({site + "/downloads/kelowyn/update/stable.json"}));
    EXPECT_EQ(updater["pubkey"], std::string(app_config::update_public_key()));
}

TEST(PluginSettings, download_sites_are_https_hosts_without_a_path) {
    for (std::string_view site : {app_config::global_download_site(), app_config::cn_download_site()}) {
        ASSERT_TRUE(site.starts_with("https://")) << site;
        const auto host = site.substr(8);
        EXPECT_FALSE(host.empty());
        EXPECT_EQ(host.find_first_of("/?#"), std::string_view::npos) << site;
    }
    EXPECT_NE(app_config::global_download_site(), app_config::cn_download_site());
}

TEST(PluginSettings, manifest_url_joins_site_path_and_channel) {
    EXPECT_EQ(app_config::update_manifest_url("https://dl.example", "beta"),
              "https://dl.example/downloads/kelowyn/update/beta.json");
}

TEST(PluginSettings, no_value_holds_a_number_or_null) {
    // A std::function, because a lambda held in auto cannot call itself by name. It descends into
    // arrays and objects and stops at the first number or null; strings and booleans pass.
    std::function<bool(const Json&)> clean = [&](const Json& value) {
        if (value.is_number() || value.is_null()) return false;
        if (value.is_structured())
            for (const auto& item : value)
                if (!clean(item)) return false;
        return true;
    };
    for (const auto& [name, value] : app_config::plugin_settings()) EXPECT_TRUE(clean(value)) << name;
}

// The decoded key file: a comment line and a key line, each ending with a line feed.
struct KeyFile {
    std::string comment;
    std::string key_line;
};

// Returns two empty strings when the text is not base64 or not exactly two lines, so callers see a
// failed check on the content instead of an error.
KeyFile decode_public_key() {
    const auto bytes = base::base64_decode(app_config::update_public_key());
    if (!bytes) return {};
    const std::string text(bytes->begin(), bytes->end());
    const auto first = text.find('\n');
    // The second line feed must be the last character, which rules out a third line as well as a
    // missing end.
    if (first == std::string::npos || !text.ends_with('\n') || text.find('\n', first + 1) != text.size() - 1)
        return {};
    // The 2 takes off both line feeds: for "c\nk\n" the size is 4 and first is 1, so the key line
    // starts at 2 and is 4 - 1 - 2 = 1 character long.
    return {text.substr(0, first), text.substr(first + 1, text.size() - first - 2)};
}

TEST(UpdatePublicKey, is_a_whole_minisign_public_key_file_in_152_base64_characters) {
    EXPECT_EQ(app_config::update_public_key().size(), 152u);
    const auto file = decode_public_key();
    EXPECT_TRUE(file.comment.starts_with("untrusted comment: ")) << file.comment;
    const auto key = base::base64_decode(file.key_line);
    ASSERT_TRUE(key.has_value()) << file.key_line;
    // A minisign public key is 2 bytes of algorithm, "Ed", then 8 of key id and 32 of key, 42
    // together.
    ASSERT_EQ(key->size(), 42u);
    EXPECT_EQ((*key)[0], 'E');
    EXPECT_EQ((*key)[1], 'd');
}

// What `command` writes to standard output and standard error together.
std::string run(const std::string& command) { return test_support::run_command(command + " 2>&1").output; }

// The real minisign reads the key: a signature by another key is refused for its key id,
// which minisign takes from our key line, not for an unreadable key.
TEST(UpdatePublicKey, minisign_reads_it_and_refuses_a_signature_of_another_key) {
    const test_support::TempDir temp;
    const std::filesystem::path& dir = temp.path();
    const auto bytes = base::base64_decode(app_config::update_public_key());
    ASSERT_TRUE(bytes.has_value());
    // The stream is a temporary, so it is flushed and closed at the end of the statement, before
    // minisign opens the file.
    std::ofstream(dir / "release.pub", std::ios::binary).write(reinterpret_cast<const char*>(bytes->data()),
                                                               static_cast<std::streamsize>(bytes->size()));
    std::ofstream(dir / "bundle") << "bundle bytes";
    const std::string d = dir.string();
    // -W creates the key pair without a password; otherwise minisign would wait for one to be
    // typed.
    run("minisign -G -W -p " + d + "/other.pub -s " + d + "/other.key");
    run("minisign -S -s " + d + "/other.key -m " + d + "/bundle");

    // The control case: the signature verifies with its own key, so the refusal below comes from
    // the key and not from a bad signature or a missing program.
    const std::string own = run("minisign -V -p " + d + "/other.pub -m " + d + "/bundle");
    EXPECT_NE(own.find("Signature and comment signature verified"), std::string::npos) << own;
    const std::string ours = run("minisign -V -p " + d + "/release.pub -m " + d + "/bundle");
    const std::string comment = decode_public_key().comment;
    // The last word of the comment line is the key id as text. Finding it in minisign's message,
    // which takes the id from the key line, shows that the two lines belong together.
    const std::string key_id = comment.substr(comment.rfind(' ') + 1);
    EXPECT_NE(ours.find("the key id in the public key is " + key_id), std::string::npos) << ours;
    EXPECT_EQ(ours.find("verified"), std::string::npos) << ours;
}

}  // namespace
