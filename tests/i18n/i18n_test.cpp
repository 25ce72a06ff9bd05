#include "i18n/i18n.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "lib/commands.hpp"
#include "shell/harness.hpp"
#include "support/temp_dir.hpp"

namespace {

TEST(Language, tags_beginning_with_zh_in_any_case_are_chinese) {
    for (const char* tag : {"zh", "zh-CN", "ZH-Hant", "zh_TW", "Zh"}) EXPECT_TRUE(i18n::is_chinese(tag)) << tag;
    for (const char* tag : {"en-US", "fr", "z", "", " zh", "xzh"}) EXPECT_FALSE(i18n::is_chinese(tag)) << tag;
}

struct ConfigCase {
    const char* file;  // null: no file
    const char* expected_tag;
};

class InitialLanguage : public testing::TestWithParam<ConfigCase> {};

TEST_P(InitialLanguage, comes_from_the_file_else_the_system) {
    test_support::TempDir home;
    if (GetParam().file != nullptr) {
        std::filesystem::create_directories(home.path() / ".kelo");
        std::ofstream(home.path() / ".kelo" / "config.json") << GetParam().file;
    }
    EXPECT_EQ(i18n::initial_language_tag(home.path(), {"zh-Hans-CN", "en"}), GetParam().expected_tag);
}

INSTANTIATE_TEST_SUITE_P(Cases, InitialLanguage,
                         testing::Values(ConfigCase{R"({"language": "en-GB"})", "en-GB"},
                                         ConfigCase{R"({"language": ""})", ""},
                                         ConfigCase{R"({"language": 5})", "zh-Hans-CN"},
                                         ConfigCase{R"({"language": null})", "zh-Hans-CN"},
                                         ConfigCase{R"({"other": 1})", "zh-Hans-CN"},
                                         ConfigCase{R"(["language"])", "zh-Hans-CN"},
                                         ConfigCase{R"({"language": "en"} trailing)", "zh-Hans-CN"},
                                         ConfigCase{nullptr, "zh-Hans-CN"}));

TEST(InitialLanguage, without_home_or_preferred_languages_is_en_us) {
    EXPECT_EQ(i18n::initial_language_tag(std::nullopt, {}), "en-US");
    EXPECT_EQ(i18n::initial_language_tag(std::nullopt, {"fr-FR"}), "fr-FR");
}

class SetNativeLanguage : public testing::Test {
protected:
    SetNativeLanguage() {
        shell::Builder builder;
        builder.invoke_handler(lib::invoke_handler);
        harness.emplace(std::move(builder));
    }
    void add_tray_labels() {
        auto app = harness->app();
        app.manage(std::make_shared<i18n::TrayLabels>(
            i18n::TrayLabels{app.create_menu_item("show", "Show Window").value(),
                             app.create_menu_item("quit", "Quit Kelowyn").value()}));
    }
    std::string text(const char* id) { return harness->runtime().menu_item(id).value(); }
    std::optional<shell::headless::Harness> harness;
};

TEST_F(SetNativeLanguage, switches_the_tray_texts_both_ways) {
    add_tray_labels();
    ASSERT_EQ(harness->invoke("main", "set_native_language", shell::Json{{"language", "zh-CN"}}).value(), nullptr);
    EXPECT_EQ(text("show"), "显示窗口");
    EXPECT_EQ(text("quit"), "退出 Kelowyn");
    EXPECT_EQ(i18n::s("中", "en"), "中");
    ASSERT_TRUE(harness->invoke("main", "set_native_language", shell::Json{{"language", "en"}}).has_value());
    EXPECT_EQ(text("show"), "Show Window");
    EXPECT_EQ(text("quit"), "Quit Kelowyn");
    EXPECT_EQ(i18n::s("中", "en"), "en");
}

TEST_F(SetNativeLanguage, without_tray_labels_changes_only_the_flag) {
    ASSERT_EQ(harness->invoke("main", "set_native_language", shell::Json{{"language", "zh"}}).value(), nullptr);
    EXPECT_TRUE(i18n::chinese());
    ASSERT_TRUE(harness->invoke("main", "set_native_language", shell::Json{{"language", "en"}}).has_value());
    EXPECT_FALSE(i18n::chinese());
}

TEST_F(SetNativeLanguage, a_tray_failure_is_the_error_and_the_flag_still_changes) {
    add_tray_labels();
    ASSERT_TRUE(harness->invoke("main", "set_native_language", shell::Json{{"language", "en"}}).has_value());
    harness->runtime().fail("menu_item.set_text");
    auto reply = harness->invoke("main", "set_native_language", shell::Json{{"language", "zh"}});
    EXPECT_EQ(reply.error(), "injected failure: menu_item.set_text");
    EXPECT_TRUE(i18n::chinese());
    EXPECT_EQ(text("show"), "Show Window");
}

TEST_F(SetNativeLanguage, a_wrong_argument_leaves_the_flag_alone) {
    ASSERT_TRUE(harness->invoke("main", "set_native_language", shell::Json{{"language", "en"}}).has_value());
    auto reply = harness->invoke("main", "set_native_language", shell::Json{{"language", 7}});
    EXPECT_EQ(reply.error(), "invalid args `language` for command `set_native_language`: invalid type: integer `7`, expected a string");
    EXPECT_FALSE(i18n::chinese());
}

}  // namespace
