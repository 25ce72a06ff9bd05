/*
 * Tests the functions behind desktop.json by calling them directly, without the command table.
 * Getting and saving treat the configuration as a record without fields: get replies {} whatever
 * the file holds and only logs damage, while save overwrites the file with {}. Checking and
 * clearing look at the real members, report damage as an error and tighten the file modes. The
 * fixture points HOME at a temporary folder, and two parameterised suites run get and check over
 * tables of file contents.
 */
#include "lib/desktop_config/desktop_config.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/case_name.hpp"
#include "support/fifo.hpp"
#include "support/file_size_limit.hpp"
#include "support/home.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::mode_of;
using test_support::read_file;
using test_support::write_file;

// Holds the paths the tests share. data and file are only names at first: nothing exists under the
// home folder until a test creates it, which lets tests prove that a call created nothing.
class DesktopConfigFile : public testing::Test {
protected:
    // Runs get_desktop_config and returns what it wrote to standard error.
    std::string logged_by_get() {
        // GoogleTest allows one capture of a stream at a time, so the capture is opened and closed
        // around this single call.
        testing::internal::CaptureStderr();
        const base::Json reply = base::Json(desktop_config::get_desktop_config());
        std::string logged = testing::internal::GetCapturedStderr();
        // Checked here so that every test using this helper also proves that get still replies {},
        // however damaged the file is.
        EXPECT_EQ(reply, base::Json::object());
        return logged;
    }

    // The order matters: the folder must exist before scoped_home takes its path, and data and
    // file are built from it in turn.
    test_support::TempDir home;
    test_support::ScopedHome scoped_home{home.path()};
    fs::path data = home / ".kelo";
    fs::path file = data / "desktop.json";
};

// ---- get_desktop_config ----------------------------------------------------------------

TEST_F(DesktopConfigFile, get_replies_empty_and_logs_nothing_without_a_file) {
    EXPECT_EQ(logged_by_get(), "");
    EXPECT_FALSE(fs::exists(data));
}

struct GetCase {
    const char* name;
    std::string content;
    std::string log_prefix;  // empty: nothing is logged
};

// The fixture already derives from testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would add a second Test base.
class GetDesktopConfig : public DesktopConfigFile, public testing::WithParamInterface<GetCase> {};

TEST_P(GetDesktopConfig, replies_empty_and_logs_only_damage) {
    write_file(file, GetParam().content, 0644);
    const std::string logged = logged_by_get();
    if (GetParam().log_prefix.empty()) {
        EXPECT_EQ(logged, "");
    } else {
        // Only the start is compared, because some rows leave out the parser's detail. The final
        // newline is checked separately, since those rows do not contain it.
        EXPECT_EQ(logged.rfind(GetParam().log_prefix, 0), 0u) << logged;
        EXPECT_EQ(logged.back(), '\n');
    }
    EXPECT_EQ(mode_of(file), 0644u);  // a plain read changes no mode
}

// Any object and the empty array pass silently, while [1] has one element too many and is reported
// at column 3, its closing bracket. A repeated key counts as damage even though the members are
// not used. The invalid byte gives a read error and not a parse error, because the text is checked
// for UTF-8 before it is parsed.
INSTANTIATE_TEST_SUITE_P(
    Contents, GetDesktopConfig,
    testing::Values(GetCase{"object_with_members", R"({"remoteSidecar":{"enabled":true},"x":[1,2]})", ""},
                    GetCase{"empty_object", " {} \n", ""}, GetCase{"empty_array", "[]", ""},
                    GetCase{"array_with_element", "[1]",
                            "[desktop_config] parse error, using defaults: invalid length 1, expected struct "
                            "DesktopConfig with 0 elements at line 1 column 3\n"},
                    GetCase{"number", "7",
                            "[desktop_config] parse error, using defaults: invalid type: integer `7`, expected struct "
                            "DesktopConfig at line 1 column 1\n"},
                    GetCase{"not_json", "{oops", "[desktop_config] parse error, using defaults: "},
                    GetCase{"trailing_text", "{} {}", "[desktop_config] parse error, using defaults: "},
                    GetCase{"duplicate_key", R"({"a":1,"a":2})",
                            "[desktop_config] parse error, using defaults: duplicate key `a` at line 1 column"},
                    GetCase{"not_utf8", "{\"a\":\"\xff\"}",
                            "[desktop_config] read error: stream did not contain valid UTF-8"}),
    test_support::case_name);

TEST_F(DesktopConfigFile, get_logs_a_read_error_for_a_directory_at_the_path) {
    // A directory gives the system's own error text here, without the path; check and clear word
    // the same situation differently, as a later test shows.
    fs::create_directories(file);
    EXPECT_EQ(logged_by_get(), "[desktop_config] read error: Is a directory (os error 21)\n");
}

TEST_F(DesktopConfigFile, get_logs_a_read_error_for_a_fifo_at_the_path_without_waiting) {
    fs::create_directories(data);
    // Opening a FIFO can block until the other end is open, and reading one can wait for data. The
    // path must therefore be refused for its type, or get could hang the caller.
    test_support::FifoWithPartner fifo(file, test_support::FifoWithPartner::Partner::Writer);
    EXPECT_EQ(logged_by_get(), "[desktop_config] read error: " + file.native() + " is not a regular file\n");
}

TEST_F(DesktopConfigFile, get_names_line_and_column_of_a_syntax_error) {
    // The broken literal tru stands on the second of three lines. The test pins the line and
    // leaves the column to the parser.
    write_file(file, "{\n  \"a\": tru\n}");
    EXPECT_NE(logged_by_get().find(" at line 2"), std::string::npos);
}

// ---- save_desktop_config ---------------------------------------------------------------

TEST_F(DesktopConfigFile, save_writes_exactly_two_bytes_over_anything_and_keeps_the_mode) {
    // Mode 0640 is neither the 0644 of a newly created file nor the 0600 that check and clear set,
    // so finding it afterwards proves that save left the mode alone.
    write_file(file, R"({"remoteSidecar":{"enabled":true,"url":"wss://x"},"other":1})", 0640);
    ASSERT_TRUE(desktop_config::save_desktop_config({}).has_value());
    EXPECT_EQ(read_file(file), "{}");
    EXPECT_EQ(mode_of(file), 0640u);

    // This has to follow the mode check above, because the check function itself tightens the file
    // to 0600.
    auto notice = desktop_config::check_legacy_remote_sidecar();
    ASSERT_TRUE(notice.has_value()) << notice.error();
    EXPECT_FALSE(notice->show_notice);
}

TEST_F(DesktopConfigFile, save_creates_the_directory_and_file_with_ordinary_modes) {
    // The umask belongs to the whole process and decides the modes of new files, so it is fixed
    // for the call and put back before any assertion can return. With 022, 0777 becomes 0755 for
    // the directory and 0666 becomes 0644 for the file.
    const mode_t old_mask = ::umask(022);
    auto saved = desktop_config::save_desktop_config({});
    ::umask(old_mask);
    ASSERT_TRUE(saved.has_value()) << saved.error();
    EXPECT_EQ(read_file(file), "{}");
    EXPECT_EQ(mode_of(data), 0755u);
    EXPECT_EQ(mode_of(file), 0644u);
}

TEST_F(DesktopConfigFile, save_fails_with_the_bare_system_error) {
    // First a plain file blocks the creation of the directory, then a directory stands where the
    // file should go. Both messages are the system's text alone, without the "failed to write" and
    // path that clear adds.
    write_file(data, "a file where the directory belongs");
    auto no_dir = desktop_config::save_desktop_config({});
    ASSERT_FALSE(no_dir.has_value());
    EXPECT_EQ(no_dir.error(), "File exists (os error 17)");

    fs::remove(data);
    fs::create_directories(file);
    auto no_file = desktop_config::save_desktop_config({});
    ASSERT_FALSE(no_file.has_value());
    EXPECT_EQ(no_file.error(), "Is a directory (os error 21)");
}

// The parts are joined as get, check, save and clear, which is not the order of the calls. Without
// a home folder the two readers act as if no file existed, while the two writers have nowhere to
// write and say so.
TEST(DesktopConfigWithoutHome, get_and_check_reply_defaults_while_save_and_clear_fail) {
    const std::string text = test_support::run_without_home([] {
        const auto saved = desktop_config::save_desktop_config({});
        const auto cleared = desktop_config::clear_legacy_remote_sidecar();
        const auto notice = desktop_config::check_legacy_remote_sidecar();
        return base::Json(desktop_config::get_desktop_config()).dump() + "|" +
               (notice ? base::Json(*notice).dump() : notice.error()) + "|" +
               (saved ? "ok" : saved.error()) + "|" + (cleared ? "ok" : cleared.error());
    });
    EXPECT_EQ(text, R"({}|{"showNotice":false}|no home dir|no home dir)");
}

// ---- check_legacy_remote_sidecar -------------------------------------------------------

struct NoticeCase {
    const char* name;
    std::string content;
    bool show_notice;
};

// Combines the file fixture with a table of contents, in the same way as GetDesktopConfig.
class LegacyNotice : public DesktopConfigFile, public testing::WithParamInterface<NoticeCase> {};

TEST_P(LegacyNotice, shows_only_for_an_enabled_entry_with_a_url) {
    write_file(file, GetParam().content, 0644);
    auto notice = desktop_config::check_legacy_remote_sidecar();
    ASSERT_TRUE(notice.has_value()) << notice.error();
    EXPECT_EQ(notice->show_notice, GetParam().show_notice);
    EXPECT_EQ(base::Json(*notice).dump(),
              GetParam().show_notice ? R"({"showNotice":true})" : R"({"showNotice":false})");
    // The check may change the mode of the file but never its content.
    EXPECT_EQ(read_file(file), GetParam().content);
}

// The notice needs enabled to be the boolean true and url to be a string of at least one
// character; three spaces are enough, as the url is not trimmed. Members of the wrong type, such
// as "true" or 5, mean no notice and not an error, and so does an array at the top level.
INSTANTIATE_TEST_SUITE_P(
    Shapes, LegacyNotice,
    testing::Values(NoticeCase{"enabled_with_one_character_url", R"({"remoteSidecar":{"enabled":true,"url":"x"}})", true},
                    NoticeCase{"url_of_spaces", R"({"remoteSidecar":{"enabled":true,"url":"   "},"z":1})", true},
                    NoticeCase{"enabled_as_string", R"({"remoteSidecar":{"enabled":"true","url":"x"}})", false},
                    NoticeCase{"empty_url", R"({"remoteSidecar":{"enabled":true,"url":""}})", false},
                    NoticeCase{"disabled", R"({"remoteSidecar":{"enabled":false,"url":"x"}})", false},
                    NoticeCase{"url_missing", R"({"remoteSidecar":{"enabled":true}})", false},
                    NoticeCase{"url_not_string", R"({"remoteSidecar":{"enabled":true,"url":5}})", false},
                    NoticeCase{"entry_not_object", R"({"remoteSidecar":[true,"x"]})", false},
                    NoticeCase{"no_entry", R"({"other":{"enabled":true,"url":"x"}})", false},
                    NoticeCase{"top_level_array", R"([{"remoteSidecar":{"enabled":true,"url":"x"}}])", false}),
    test_support::case_name);

TEST_F(DesktopConfigFile, check_without_a_file_shows_no_notice_and_creates_nothing) {
    auto notice = desktop_config::check_legacy_remote_sidecar();
    ASSERT_TRUE(notice.has_value()) << notice.error();
    EXPECT_FALSE(notice->show_notice);
    EXPECT_FALSE(fs::exists(data));
}

TEST_F(DesktopConfigFile, check_tightens_the_directory_and_the_file) {
    write_file(file, "{}", 0644);
    // Set explicitly so that the test starts from a loose mode whatever mode the directory was
    // created with.
    ASSERT_EQ(::chmod(data.c_str(), 0755), 0);
    ASSERT_TRUE(desktop_config::check_legacy_remote_sidecar().has_value());
    EXPECT_EQ(mode_of(data), 0700u);
    EXPECT_EQ(mode_of(file), 0600u);
}

TEST_F(DesktopConfigFile, damaged_json_fails_the_check_while_get_still_replies) {
    // The same cut-off text has two outcomes: check returns an error with the path, while get logs
    // the problem and replies with defaults.
    write_file(file, "{\"remoteSidecar\": ", 0600);
    auto notice = desktop_config::check_legacy_remote_sidecar();
    ASSERT_FALSE(notice.has_value());
    EXPECT_EQ(notice.error().rfind("failed to parse " + file.string() + ": ", 0), 0u) << notice.error();
    EXPECT_NE(logged_by_get().find("[desktop_config] parse error, using defaults: "), std::string::npos);
}

TEST_F(DesktopConfigFile, check_and_clear_report_an_unreadable_file) {
    fs::create_directories(file);
    // The path appears twice because the reason, which names the file itself, is appended to a
    // prefix that names it too.
    const std::string expected = "failed to read " + file.string() + ": " + file.string() + " is not a regular file";
    auto notice = desktop_config::check_legacy_remote_sidecar();
    ASSERT_FALSE(notice.has_value());
    EXPECT_EQ(notice.error(), expected);
    auto cleared = desktop_config::clear_legacy_remote_sidecar();
    ASSERT_FALSE(cleared.has_value());
    EXPECT_EQ(cleared.error(), expected);
}

// ---- clear_legacy_remote_sidecar -------------------------------------------------------

TEST_F(DesktopConfigFile, clear_rewrites_the_other_members_sorted_and_indented_with_owner_only_mode) {
    // Keys are sorted by byte value, so "Beta" comes before "alpha", and nested objects are sorted
    // as well, while array elements keep their order. The é is written as it is, not escaped, and
    // an empty object stays on one line. The mode goes from 0644 to 0600.
    write_file(file,
               R"({"zeta":1,"remoteSidecar":{"enabled":true,"url":"x"},"alpha":{"y":[1,{"b":2,"a":"é"}],"x":null},"Beta":true,"empty":{}})",
               0644);
    ASSERT_TRUE(desktop_config::clear_legacy_remote_sidecar().has_value());
    EXPECT_EQ(read_file(file),
              "{\n"
              "  \"Beta\": true,\n"
              "  \"alpha\": {\n"
              "    \"x\": null,\n"
              "    \"y\": [\n"
              "      1,\n"
              "      {\n"
              "        \"a\": \"é\",\n"
              "        \"b\": 2\n"
              "      }\n"
              "    ]\n"
              "  },\n"
              "  \"empty\": {},\n"
              "  \"zeta\": 1\n"
              "}");
    EXPECT_EQ(mode_of(file), 0600u);
}

TEST_F(DesktopConfigFile, clear_of_a_file_holding_only_the_entry_leaves_an_empty_object) {
    write_file(file, R"({"remoteSidecar":{"enabled":false}})", 0600);
    ASSERT_TRUE(desktop_config::clear_legacy_remote_sidecar().has_value());
    EXPECT_EQ(read_file(file), "{}");
}

TEST_F(DesktopConfigFile, clear_without_the_entry_writes_nothing) {
    // Spacing and key order differ from what a rewrite would produce, so the comparison below
    // would notice one.
    const std::string content = "{ \"b\": 1,   \"a\": 2 }\n";
    write_file(file, content, 0600);
    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    ASSERT_TRUE(desktop_config::clear_legacy_remote_sidecar().has_value());
    struct stat after {};
    ASSERT_EQ(::stat(file.c_str(), &after), 0);
    EXPECT_EQ(read_file(file), content);
    EXPECT_EQ(before.st_ino, after.st_ino);  // not replaced by a rename

    // An array has no members to remove, so clear succeeds and leaves it as it is.
    write_file(file, "[1,2]", 0600);
    ASSERT_TRUE(desktop_config::clear_legacy_remote_sidecar().has_value());
    EXPECT_EQ(read_file(file), "[1,2]");
}

TEST_F(DesktopConfigFile, clear_without_a_file_succeeds_and_creates_nothing) {
    ASSERT_TRUE(desktop_config::clear_legacy_remote_sidecar().has_value());
    EXPECT_FALSE(fs::exists(data));
}

TEST_F(DesktopConfigFile, clear_of_damaged_json_fails_and_writes_nothing) {
    // The entry can be read before the text breaks off, yet clear must not rewrite a file it could
    // not parse in full.
    write_file(file, "{\"remoteSidecar\":1,", 0600);
    auto cleared = desktop_config::clear_legacy_remote_sidecar();
    ASSERT_FALSE(cleared.has_value());
    EXPECT_EQ(cleared.error().rfind("failed to parse " + file.string() + ": ", 0), 0u) << cleared.error();
    EXPECT_EQ(read_file(file), "{\"remoteSidecar\":1,");
}

TEST_F(DesktopConfigFile, a_failed_rewrite_keeps_the_old_file) {
    // Without the entry, the "big" member alone still takes more than 8000 bytes, so the rewrite
    // cannot fit under the limit of 4096.
    const std::string content = R"({"remoteSidecar":{},"big":")" + std::string(8000, 'b') + "\"}";
    write_file(file, content, 0600);
    // Starts out holding success, so the assertion below passes only if the call really returned
    // an error. It is declared outside the block to outlive the limit, which should cover nothing
    // but the call.
    std::expected<void, std::string> cleared;
    {
        test_support::FileSizeLimit limit(4096);
        cleared = desktop_config::clear_legacy_remote_sidecar();
    }
    ASSERT_FALSE(cleared.has_value());
    EXPECT_EQ(cleared.error(), "failed to write " + file.string() + ": File too large (os error 27)");
    // The write broke off partway, so the old content can survive only if the new text was not
    // written over it in place.
    EXPECT_EQ(read_file(file), content);
}

}  // namespace
