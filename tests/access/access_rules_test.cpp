/*
 * Checks the compiled access rules in two ways: by reading their tables directly and by putting
 * sample callers through check_access. The table tests fix the number of keys, the windows each
 * entry names and the scopes. The decision tests build a Caller from a command, window labels, a
 * local flag and a page URL, and expect either the matching entries or an error text. Those
 * entries can then go to scope_for, which joins a command's own scope with its plugin's global
 * one. Tests that need different rules change a copy or start from empty ones, so the shared rules
 * stay as compiled.
 */
#include "app_config/access_rules.hpp"

#include <gtest/gtest.h>

#include "support/case_name.hpp"

namespace shell {
namespace {

using app_config::access_rules;

// The rules are compiled on the first call and kept for the whole run. They are handed out as
// const because the tests share them; a test that edits rules must call access_rules() for its own
// copy.
const AccessRules& rules() {
    static const AccessRules compiled = access_rules();
    return compiled;
}

// Counts keys, not entries, so a key granted twice still counts once. The prefix ends with the bar
// so that a plugin whose name merely begins the same way is not counted: "app" looks for
// "plugin:app|", which "plugin:app-x|y" does not start with.
std::size_t keys_of(std::string_view plugin) {
    const std::string prefix = "plugin:" + std::string(plugin) + "|";
    std::size_t count = 0;
    for (const auto& [key, entries] : rules().allowed) count += key.starts_with(prefix) ? 1 : 0;
    return count;
}

// The total agrees with the counts per plugin below: the sixteen listed plugins add up to 133 and
// deep-link brings one more. A key of any plugin outside those lists would therefore break this
// number. Change both places together when a permission is added or removed.
TEST(AccessRules, grant_134_keys_and_deny_nothing) {
    EXPECT_FALSE(rules().checks_own_commands);
    EXPECT_EQ(rules().allowed.size(), 134u);
    EXPECT_TRUE(rules().denied.empty());
}

TEST(AccessRules, every_entry_is_local_for_the_four_window_patterns) {
    const std::vector<std::string> windows{"main", "notch", "remote-*", "workbench-*"};
    for (const auto& [key, entries] : rules().allowed) {
        ASSERT_FALSE(entries.empty()) << key;
        for (const auto& entry : entries) {
            EXPECT_TRUE(entry.context.local) << key;
            EXPECT_EQ(entry.windows, windows) << key;
            EXPECT_TRUE(entry.webviews.empty()) << key;
            // Both directions are checked: open_path must carry a scope id and no other key may
            // have one.
            EXPECT_EQ(entry.scope_id.has_value(), key == "plugin:opener|open_path") << key;
        }
    }
    // This id is the key under which command_scopes stores the matching scope, so the two must
    // change together.
    EXPECT_EQ(rules().allowed.at("plugin:opener|open_path").front().scope_id, 1u);
}

TEST(AccessRules, keys_granted_twice_hold_two_identical_entries) {
    for (const auto& [key, entries] : rules().allowed) {
        // Keys of the event plugin and fs|mkdir are the only ones with two entries. The doubles
        // are compared field by field, so a grant that differed in windows or scope would fail
        // here.
        const bool twice = key.starts_with("plugin:event|") || key == "plugin:fs|mkdir";
        ASSERT_EQ(entries.size(), twice ? 2u : 1u) << key;
        if (twice) {
            EXPECT_EQ(entries[0], entries[1]) << key;
        }
    }
}

// The name is the text between "plugin:" and the bar, exactly as keys_of expects it.
struct PluginCount {
    std::string name;
    std::size_t keys;
};

class KeysPerPlugin : public testing::TestWithParam<PluginCount> {};

TEST_P(KeysPerPlugin, match_the_granted_permissions) { EXPECT_EQ(keys_of(GetParam().name), GetParam().keys); }

INSTANTIATE_TEST_SUITE_P(Plugins, KeysPerPlugin,
                         testing::Values(PluginCount{"app", 8}, PluginCount{"event", 4}, PluginCount{"image", 5},
                                         PluginCount{"menu", 22}, PluginCount{"path", 8}, PluginCount{"resources", 1},
                                         PluginCount{"tray", 12}, PluginCount{"webview", 4}, PluginCount{"window", 30},
                                         PluginCount{"dialog", 3}, PluginCount{"fs", 18}, PluginCount{"opener", 3},
                                         PluginCount{"os", 8}, PluginCount{"sentry", 2}, PluginCount{"shell", 1},
                                         PluginCount{"updater", 4}),
                         test_support::case_name);

// A googletest case name cannot hold a dash, and these two plugins are checked outside the
// parameter list. The zero matters as much as the one: it shows that no global-shortcut command is
// granted.
TEST(AccessRules, deep_link_and_global_shortcut_keys_use_their_dashed_names) {
    EXPECT_EQ(keys_of("deep-link"), 1u);
    EXPECT_EQ(keys_of("global-shortcut"), 0u);
}

TEST(AccessRules, scopes_hold_the_opener_patterns_and_the_cache_folder) {
    ASSERT_EQ(rules().command_scopes.size(), 1u);
    // The braces build a vector with one object, whose "path" is "**".
    EXPECT_EQ(rules().command_scopes.at(1).allow, (std::vector<base::Json>{{{"path", "**"}}}));
    EXPECT_TRUE(rules().command_scopes.at(1).deny.empty());
    ASSERT_EQ(rules().global_scopes.size(), 2u);
    EXPECT_EQ(scope_patterns(rules().global_scopes.at("opener").allow, "url"),
              (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*"}));
    EXPECT_EQ(scope_patterns(rules().global_scopes.at("fs").allow, "path"),
              (std::vector<std::string>{"$APPCACHE", "$APPCACHE/**"}));
    EXPECT_TRUE(rules().global_scopes.at("opener").deny.empty());
    EXPECT_TRUE(rules().global_scopes.at("fs").deny.empty());
}

// Follows the whole path from decision to scope. The entries returned by check_access carry scope
// id 1, which brings in the "**" path pattern, while the four URL patterns come from the opener's
// global scope. For open_url there is no scope id, so the same global scope yields no path
// pattern.
TEST(AccessRules, open_path_works_under_its_command_scope_and_the_global_one) {
    const auto entries = check_access(rules(), Caller{"plugin:opener|open_path", "main", "main", true, {}});
    ASSERT_TRUE(entries.has_value());
    const Scope scope = scope_for(rules(), "opener", *entries);
    EXPECT_EQ(scope_patterns(scope.allow, "path"), std::vector<std::string>{"**"});
    EXPECT_EQ(scope_patterns(scope.allow, "url").size(), 4u);
    const auto url_entries = check_access(rules(), Caller{"plugin:opener|open_url", "main", "main", true, {}});
    EXPECT_TRUE(scope_patterns(scope_for(rules(), "opener", *url_entries).allow, "path").empty());
}

// One caller and the expected verdict. The window label is used for both label arguments of the
// Caller, and local decides whether the page URL is empty or a remote one.
struct Decision {
    std::string name;
    std::string command;
    std::string window;
    bool local;
    bool allowed;
};

class Decisions : public testing::TestWithParam<Decision> {};

TEST_P(Decisions, follow_the_rules) {
    const auto& c = GetParam();
    const auto decided =
        check_access(rules(), Caller{c.command, c.window, c.window, c.local, c.local ? "" : "https://evil.example/"});
    EXPECT_EQ(decided.has_value(), c.allowed);
    // The error may be read only when there is no value, so a command that was wrongly allowed
    // fails at the check above and skips this one.
    if (!c.allowed && !decided) {
        EXPECT_EQ(decided.error(), "Command " + c.command + " not allowed by ACL");
    }
}

// Patterns are case-sensitive and need their dash: "Main" and "workbench" match nothing, while
// "remote-" matches with an empty rest and "remote-s1-workbench-w1" with a long one. Commands
// without the "plugin:" prefix pass from any local label, even "settings", because
// checks_own_commands is off, but not from a remote page. The channel fetch command follows that
// same pattern. A plugin name without a bar is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, Decisions,
    testing::Values(
        Decision{"show_from_a_workbench", "plugin:window|show", "workbench-w1", true, true},
        Decision{"close_from_main", "plugin:window|close", "main", true, false},
        Decision{"shell_command_from_settings", "plugin:window|show", "settings", true, false},
        Decision{"shell_command_from_capital_main", "plugin:window|show", "Main", true, false},
        Decision{"shell_command_from_bare_workbench", "plugin:window|show", "workbench", true, false},
        Decision{"own_command_from_settings", "read_paired_sidecars", "settings", true, true},
        Decision{"own_command_from_capital_main", "read_paired_sidecars", "Main", true, true},
        Decision{"empty_remote_suffix", "plugin:os|hostname", "remote-", true, true},
        Decision{"remote_workbench", "plugin:os|hostname", "remote-s1-workbench-w1", true, true},
        Decision{"notch", "plugin:event|listen", "notch", true, true},
        Decision{"remote_page_shell_command", "plugin:window|show", "main", false, false},
        Decision{"remote_page_own_command", "read_desktop_master_secret", "main", false, false},
        Decision{"global_shortcut_register", "plugin:global-shortcut|register", "main", true, false},
        Decision{"shell_execute", "plugin:shell|execute", "main", true, false},
        Decision{"sentry_event", "plugin:sentry|event", "main", true, false},
        Decision{"deep_link_register", "plugin:deep-link|register", "main", true, false},
        Decision{"shell_open", "plugin:shell|open", "main", true, true},
        Decision{"sentry_envelope", "plugin:sentry|envelope", "main", true, true},
        Decision{"os_hostname", "plugin:os|hostname", "main", true, true},
        Decision{"dialog_message", "plugin:dialog|message", "main", true, true},
        Decision{"updater_download_and_install", "plugin:updater|download_and_install", "main", true, true},
        Decision{"fs_open_is_not_granted", "plugin:fs|open", "main", true, false},
        Decision{"fs_stat_is_not_granted", "plugin:fs|stat", "main", true, false},
        Decision{"app_hide_is_not_granted", "plugin:app|app_hide", "main", true, false},
        Decision{"webview_create_is_not_granted", "plugin:webview|create_webview_window", "main", true, false},
        Decision{"window_set_focus_is_not_granted", "plugin:window|set_focus", "main", true, false},
        Decision{"no_bar_in_the_name", "plugin:window", "main", true, false},
        Decision{"channel_fetch_from_a_local_page", std::string(fetch_channel_data_command), "settings", true, true},
        Decision{"channel_fetch_from_a_remote_page", std::string(fetch_channel_data_command), "main", false, false}),
    test_support::case_name);

// With the flag on, a command without a prefix needs a key of its own. The 134 granted keys all
// belong to plugins, so this one is refused even from the local main window.
TEST(AccessRules, own_commands_are_looked_up_when_the_rules_ask_for_it) {
    AccessRules checked = access_rules();
    checked.checks_own_commands = true;
    EXPECT_EQ(check_access(checked, Caller{"get_sidecar_status", "main", "main", true, {}}).error(),
              "Command get_sidecar_status not allowed by ACL");
}

// The denied entries are copied from the allowed ones, so both lists match this caller and only
// the precedence of denial can explain the refusal.
TEST(AccessRules, a_denied_key_is_refused_whatever_its_entries_say) {
    AccessRules denying = access_rules();
    denying.denied["plugin:window|show"] = denying.allowed.at("plugin:window|show");
    EXPECT_FALSE(check_access(denying, Caller{"plugin:window|show", "main", "main", true, {}}).has_value());
}

// Starts from empty rules with one entry for remote pages. The URL pattern admits only its own
// host, and the last check shows that a remote entry does not serve a local page, although command
// and window match.
TEST(AccessRules, remote_entries_match_remote_pages_by_url) {
    AccessRules remote;
    remote.allowed["plugin:os|arch"].push_back(
        AccessEntry{AccessContext{false, "https://kelowyn.example/*"}, {"main"}, {}, std::nullopt});
    EXPECT_TRUE(check_access(remote, Caller{"plugin:os|arch", "main", "main", false, "https://kelowyn.example/app"}));
    EXPECT_FALSE(check_access(remote, Caller{"plugin:os|arch", "main", "main", false, "https://other.example/"}));
    EXPECT_FALSE(check_access(remote, Caller{"plugin:os|arch", "main", "main", true, {}}));
}

}  // namespace
}  // namespace shell
