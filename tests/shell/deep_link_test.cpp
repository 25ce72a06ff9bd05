/*
 * Checks that DeepLinks hands each non-empty list of opened URLs to its callback and keeps the
 * latest one as the current list, and that deep_link_schemes reads the schemes from the plugin
 * settings.
 */
#include "shell/deep_link.hpp"

#include <gtest/gtest.h>

namespace {

using base::Json;

struct Emitted {
    std::string event;
    Json payload;
};

class DeepLinksTest : public testing::Test {
protected:
    // Declared before links, whose callback appends to it through the captured this, so it is
    // built first and destroyed last.
    std::vector<Emitted> emitted;
    shell::DeepLinks links{[this](std::string_view event, const Json& payload) {
        // What get_current says at the moment of the event.
        emitted.push_back({std::string(event), payload});
    }};
};

TEST_F(DeepLinksTest, current_is_null_until_the_first_opening) {
    EXPECT_TRUE(links.get_current().is_null());
    EXPECT_TRUE(emitted.empty());
}

TEST_F(DeepLinksTest, each_opening_is_emitted_once_and_becomes_the_current_list) {
    links.opened({"kelo-pair://pair?code=1"});
    links.opened({"kelo-pair://pair?code=2", "kelo-pair://pair?code=3"});
    // An assertion that stops the test, since the lines below index both elements.
    ASSERT_EQ(emitted.size(), 2u);
    EXPECT_EQ(emitted[0].event, "deep-link://new-url");
    EXPECT_EQ(emitted[0].payload, Json::array({"kelo-pair://pair?code=1"}));
    EXPECT_EQ(emitted[1].payload, Json::array({"kelo-pair://pair?code=2", "kelo-pair://pair?code=3"}));
    // The second opening replaces the first list: code=1 is no longer in it.
    EXPECT_EQ(links.get_current(), emitted[1].payload);
}

TEST_F(DeepLinksTest, an_opening_without_urls_changes_nothing) {
    links.opened({"kelo-pair://a"});
    // An empty list neither emits an event nor clears the list kept from the opening before.
    links.opened({});
    EXPECT_EQ(emitted.size(), 1u);
    EXPECT_EQ(links.get_current(), Json::array({"kelo-pair://a"}));
}

TEST(DeepLinkSchemes, come_from_the_plugin_settings) {
    const shell::PluginSettings settings{{"deep-link", Json{{"desktop", Json{{"schemes", Json::array({"kelo-pair"})}}}}}};
    EXPECT_EQ(shell::deep_link_schemes(settings), std::vector<std::string>{"kelo-pair"});
    // Settings without a "deep-link" entry give an empty list.
    EXPECT_TRUE(shell::deep_link_schemes({}).empty());
}

}  // namespace
