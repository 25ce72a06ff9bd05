#include "telemetry/scrub.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace telemetry {
namespace {

struct ScrubCase {
    const char* name;
    std::string input;
    std::string expected;
};

void PrintTo(const ScrubCase& c, std::ostream* os) { *os << c.name; }

std::string case_name(const testing::TestParamInfo<ScrubCase>& param_info) { return param_info.param.name; }

class SecretsDoNotSurvive : public testing::TestWithParam<ScrubCase> {};

TEST_P(SecretsDoNotSurvive, scrubbed_text_holds_the_placeholder) {
    EXPECT_EQ(scrub_string(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, SecretsDoNotSurvive,
    testing::Values(
        ScrubCase{"first_vendor_key", "key sk-ant-api03-AbC_d-9xYz and more", "key sk-ant-*** and more"},
        ScrubCase{"second_vendor_key", "using sk-abcdefghij0123456789XYZ now", "using sk-*** now"},
        ScrubCase{"second_vendor_key_of_exactly_twenty_characters", "key sk-abcdefghij0123456789 end",
                  "key sk-*** end"},
        ScrubCase{"second_vendor_prefix_inside_a_word", "task-abcdefghijklmnopqrstuvwxyz", "task-***"},
        ScrubCase{"bearer_token", "Authorization: Bearer abc.DEF-123_x", "Authorization: Bearer ***"},
        ScrubCase{"bearer_after_unicode_space", "Bearer\u00a0abcdef", "Bearer ***"},
        ScrubCase{"jwt", "session eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.SflKxwRJSMeKKF2QT4fwpMeJf36POk6yJV_adQ",
                  "session <jwt>"},
        ScrubCase{"three_part_dotted_name", "in kelowynapp.telemetry.scrubbing", "in <jwt>"},
        ScrubCase{"key_value_password", "password=hunter2secret", "password=***"},
        ScrubCase{"json_token_keeps_both_quotes", R"({"token": "abcdef123456"})", R"({"token": "***"})"},
        ScrubCase{"single_quoted_secret_keeps_closing_quote", "secret: 'abcdefgh'", "secret: ***'"},
        ScrubCase{"key_word_keeps_its_case", "API_KEY=ABCDEF123456", "API_KEY=***"},
        ScrubCase{"hyphenated_api_key", "Api-Key: abcdef.123", "Api-Key: ***"},
        ScrubCase{"six_character_value", "TOKEN=abcdef", "TOKEN=***"},
        ScrubCase{"macos_home_keeps_rest_of_path", "open /Users/alice/Library/Logs/x failed",
                  "open /Users/<user>/Library/Logs/x failed"},
        ScrubCase{"linux_home", "/home/bob/.kelo/config.json", "/home/<user>/.kelo/config.json"},
        ScrubCase{"windows_home_on_other_drive", R"(D:\Users\carol\AppData\x.txt)", R"(C:\Users\<user>\AppData\x.txt)"},
        ScrubCase{"email_takes_the_full_stop_after_it", "mail dave.smith+tag@example.co.uk.", "mail <email>"},
        ScrubCase{"unicode_email", "from jürgen@beispiel.de today", "from <email> today"},
        ScrubCase{"two_emails", "alice@a.io and bob@b.io", "<email> and <email>"},
        ScrubCase{"email_right_after_an_email", "x@y.z+foo@bar.com", "<email><email>"},
        ScrubCase{"home_path_before_email", "/Users/alice@corp.com/x", "/Users/<user>/x"},
        ScrubCase{"invalid_utf8_is_made_valid_first", "\xff/home/eve/x", "\xef\xbf\xbd/home/<user>/x"}),
    case_name);

// "\w" is Unicode's word class (alphabetic characters, marks, decimal digits,
// connector punctuation and the two join controls) and "\s" is Unicode's
// White_Space: names written with combining marks or joiners are scrubbed whole, a
// digit that is not a decimal digit ends a name, and every White_Space character,
// and only those, separates.
INSTANTIATE_TEST_SUITE_P(
    UnicodeScripts, SecretsDoNotSurvive,
    testing::Values(
        ScrubCase{"latin_with_combining_accent", "from jose\u0301@example.com today", "from <email> today"},
        ScrubCase{"latin_with_combining_accent_in_the_domain", "to info@cafe\u0301.fr now", "to <email> now"},
        ScrubCase{"devanagari_name", "हिंदी@example.com", "<email>"},
        ScrubCase{"devanagari_domain", "user@उदाहरण.भारत", "<email>"},
        ScrubCase{"thai_name", "นิด@example.com", "<email>"},
        ScrubCase{"arabic_name", "محمد@example.com", "<email>"},
        ScrubCase{"arabic_name_with_vowel_marks", "مُحَمَّد@example.com", "<email>"},
        ScrubCase{"cjk_name_and_domain", "张伟@例子.中国", "<email>"},
        ScrubCase{"cyrillic_name", "андрей@пример.рф", "<email>"},
        ScrubCase{"cyrillic_name_with_combining_breve", "андреи\u0306@пример.рф", "<email>"},
        ScrubCase{"zero_width_non_joiner_inside_a_name", "نیک\u200cنام@example.ir", "<email>"},
        ScrubCase{"zero_width_joiner_inside_a_name", "a\u200db@example.com", "<email>"},
        ScrubCase{"superscript_digit_ends_the_name", "x²y@example.com", "x²<email>"},
        ScrubCase{"full_width_digits", "１２３@example.com", "<email>"},
        ScrubCase{"em_space_after_bearer", "Bearer\u2003abcdef", "Bearer ***"},
        ScrubCase{"ideographic_space_after_bearer", "认证 Bearer\u3000abcdef", "认证 Bearer ***"},
        ScrubCase{"next_line_after_bearer", "Bearer\u0085abcdef", "Bearer ***"},
        ScrubCase{"no_break_space_after_token", "token:\u00a0abcdef", "token:\u00a0***"},
        ScrubCase{"ideographic_spaces_around_equals", "token\u3000=\u3000abcdef", "token\u3000=\u3000***"},
        ScrubCase{"narrow_no_break_space_ends_a_user_name", "/home/bob\u202fnotes", "/home/<user>\u202fnotes"},
        ScrubCase{"mongolian_vowel_separator_belongs_to_a_user_name", "/home/bob\u180enotes/x",
                  "/home/<user>/x"}),
    case_name);

class TextSurvives : public testing::TestWithParam<std::string> {};

TEST_P(TextSurvives, scrubbed_text_is_unchanged) { EXPECT_EQ(scrub_string(GetParam()), GetParam()); }

INSTANTIATE_TEST_SUITE_P(Rules, TextSurvives,
                         testing::Values("Request failed with status 503", "token=abc12",
                                         "password=abc defghijk", "tokens: 5", "/Users/", "/usr/local/bin/bun",
                                         "short.dotted.name", "version 1.4.0", R"(C:\Program Files\Kelowyn)",
                                         R"(c:\Users\lower)", "请先退出正在运行的 Kelo", "bearer abcdef",
                                         "sk-short1234", "key sk-abcdefghij012345678 end",
                                         // U+180E has not been a white-space character since Unicode 6.3.
                                         "Bearer\u180eabcdef",
                                         "no-reply at example dot com", ""));

TEST(ScrubString, rules_see_the_output_of_earlier_rules) {
    // Rule 1 leaves "sk-ant-***", which rule 2 no longer finds; scrubbing is stable.
    const std::string once = scrub_string("sk-ant-abcdefghijklmnopqrstuvwxyz012345");
    EXPECT_EQ(once, "sk-ant-***");
    EXPECT_EQ(scrub_string(once), once);
}

TEST(ScrubString, concurrent_first_use_gives_the_same_results) {
    std::vector<std::string> results(8);
    std::vector<std::thread> threads;
    for (auto& result : results) {
        threads.emplace_back([&result] { result = scrub_string("mail me@example.com with Bearer abcdef"); });
    }
    for (auto& thread : threads) thread.join();
    for (const auto& result : results) EXPECT_EQ(result, "mail <email> with Bearer ***");
}

TEST(ScrubString, a_very_long_run_of_word_characters_is_scrubbed_whole) {
    std::string devanagari;
    for (int i = 0; i < 40'000; ++i) devanagari += "हिंदी";
    for (const std::string& long_run : {std::string(200'000, 'a'), devanagari}) {
        // Compared without printing, since a failure would show both long texts.
        const std::string address = scrub_string(long_run + "@example.com");
        EXPECT_TRUE(address == "<email>") << address.size() << " bytes kept";
        EXPECT_TRUE(scrub_string(long_run) == long_run);
    }
}

TEST(Rules, there_are_nine_in_a_fixed_order) {
    ASSERT_EQ(RULES.size(), 9u);
    EXPECT_EQ(RULES[0].replacement, "sk-ant-***");
    EXPECT_EQ(RULES[4].replacement, "${1}${2}***");
    EXPECT_EQ(RULES[8].replacement, "<email>");
}

TEST(ScrubValue, scrubs_every_string_at_any_depth_and_keeps_keys) {
    base::Json value = base::Json::parse(R"({
        "a@b.cc": "mail a@b.cc",
        "list": ["/home/eve/x", {"deep": ["password=abcdefgh"]}],
        "n": 5, "b": true, "z": null
    })");
    scrub_value(value);
    EXPECT_EQ(value, base::Json::parse(R"({
        "a@b.cc": "mail <email>",
        "list": ["/home/<user>/x", {"deep": ["password=***"]}],
        "n": 5, "b": true, "z": null
    })"));
}

TEST(ScrubBreadcrumb, scrubs_message_and_data_values_only) {
    Breadcrumb crumb = base::Json::parse(R"({
        "type": "default", "category": "a@b.cc", "level": "warning", "timestamp": "2024-01-01T00:00:00.000Z",
        "message": "open /Users/alice/x", "data": {"url": "https://h/?token=abcdefgh", "count": 3}
    })");
    scrub_breadcrumb(crumb);
    EXPECT_EQ(crumb["category"], "a@b.cc");
    EXPECT_EQ(crumb["message"], "open /Users/<user>/x");
    EXPECT_EQ(crumb["data"]["url"], "https://h/?token=***");
    EXPECT_EQ(crumb["data"]["count"], 3);
}

TEST(ScrubBreadcrumb, hook_never_drops_a_breadcrumb) {
    EXPECT_EQ(scrub_breadcrumb_hook(base::Json::parse(R"({"message": "x@y.zz"})"))["message"], "<email>");
    EXPECT_EQ(scrub_breadcrumb_hook(base::Json::array({1, 2})), base::Json::array({1, 2}));
}

TEST(ScrubEvent, scrubs_the_listed_fields_and_nothing_else) {
    const Event event = base::Json::parse(R"({
        "event_id": "0123456789abcdef0123456789abcdef",
        "message": "failed for a@b.cc",
        "logentry": {"message": "left a@b.cc"},
        "tags": {"process": "web", "who": "a@b.cc"},
        "exception": {"values": [{
            "type": "Error a@b.cc", "module": "/home/eve/m", "value": "token=abcdefgh",
            "stacktrace": {"frames": [{"filename": "/Users/alice/a.cpp", "abs_path": "/home/eve/a.cpp",
                                        "function": "f /home/eve", "vars": {"p": "/home/eve"}}]},
            "raw_stacktrace": {"frames": [{"filename": "/home/eve/raw.cpp"}]}
        }]},
        "stacktrace": {"frames": [{"filename": "/home/eve/b.cpp", "context_line": "/home/eve"}]},
        "threads": {"values": [{"stacktrace": {"frames": [{"filename": "/home/eve/t.cpp"}]}}]},
        "breadcrumbs": {"values": [{"message": "Bearer abcdef", "category": "http"}]},
        "extra": {"path": "/home/eve/x", "nested": {"k": "a@b.cc"}},
        "user": {"email": "a@b.cc"},
        "contexts": {"os": {"name": "/home/eve"}},
        "server_name": "eve@laptop.local"
    })");
    const Event scrubbed = scrub_event(event);

    EXPECT_EQ(scrubbed["tags"]["process"], process_tag);
    EXPECT_EQ(scrubbed["tags"]["who"], "a@b.cc");
    EXPECT_EQ(scrubbed["message"], "failed for <email>");
    const auto& exception = scrubbed["exception"]["values"][0];
    EXPECT_EQ(exception["value"], "token=***");
    EXPECT_EQ(exception["stacktrace"]["frames"][0]["filename"], "/Users/<user>/a.cpp");
    EXPECT_EQ(exception["stacktrace"]["frames"][0]["abs_path"], "/home/<user>/a.cpp");
    EXPECT_EQ(scrubbed["stacktrace"]["frames"][0]["filename"], "/home/<user>/b.cpp");
    EXPECT_EQ(scrubbed["breadcrumbs"]["values"][0]["message"], "Bearer ***");
    EXPECT_EQ(scrubbed["extra"]["path"], "/home/<user>/x");
    EXPECT_EQ(scrubbed["extra"]["nested"]["k"], "<email>");

    // Untouched by design.
    for (const char* key : {"logentry", "threads", "user", "contexts", "server_name"}) {
        EXPECT_EQ(scrubbed[key], event[key]) << key;
    }
    EXPECT_EQ(exception["type"], "Error a@b.cc");
    EXPECT_EQ(exception["module"], "/home/eve/m");
    EXPECT_EQ(exception["raw_stacktrace"], event["exception"]["values"][0]["raw_stacktrace"]);
    EXPECT_EQ(exception["stacktrace"]["frames"][0]["function"], "f /home/eve");
    EXPECT_EQ(exception["stacktrace"]["frames"][0]["vars"]["p"], "/home/eve");
    EXPECT_EQ(scrubbed["stacktrace"]["frames"][0]["context_line"], "/home/eve");
}

TEST(ScrubEvent, accepts_bare_lists_and_sets_the_process_tag_on_an_event_without_tags) {
    const Event scrubbed = scrub_event(base::Json::parse(R"({
        "exception": [{"value": "a@b.cc"}],
        "breadcrumbs": [{"message": "a@b.cc"}]
    })"));
    EXPECT_EQ(scrubbed["tags"], base::Json::parse(R"({"process": "kelo-shell"})"));
    EXPECT_EQ(scrubbed["exception"][0]["value"], "<email>");
    EXPECT_EQ(scrubbed["breadcrumbs"][0]["message"], "<email>");
}

TEST(ScrubEvent, odd_shapes_are_left_alone_and_never_dropped) {
    const Event scrubbed = scrub_event(base::Json::parse(R"({
        "message": 5, "exception": "a@b.cc", "stacktrace": [1], "breadcrumbs": {"values": 3},
        "extra": ["a@b.cc"], "tags": "x"
    })"));
    EXPECT_EQ(scrubbed["message"], 5);
    EXPECT_EQ(scrubbed["exception"], "a@b.cc");
    EXPECT_EQ(scrubbed["extra"], base::Json::array({"a@b.cc"}));
    EXPECT_EQ(scrubbed["tags"]["process"], process_tag);
    EXPECT_EQ(scrub_event(base::Json(7)), base::Json(7));
}

TEST(ScrubEvent, structured_message_text_is_scrubbed) {
    const Event scrubbed = scrub_event(
        base::Json::parse(R"({"message": {"message": "to %s", "params": ["a@b.cc"], "formatted": "to a@b.cc"}})"));
    EXPECT_EQ(scrubbed["message"]["formatted"], "to <email>");
    EXPECT_EQ(scrubbed["message"]["params"][0], "<email>");
}

}  // namespace
}  // namespace telemetry
