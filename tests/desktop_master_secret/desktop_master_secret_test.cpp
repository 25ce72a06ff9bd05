/*
 * Tests how the master secret is brought into one normal form, stored and read back. Surrounding
 * white space is dropped, 64 hex digits are required and letters become lowercase. Writing stores
 * that form, and reading applies the same rules to whatever the file holds, so both report the
 * same two fixed messages. The fixture gives each test an empty home folder, and the last test
 * searches the error texts for pieces of the secret.
 */
#include "lib/desktop_master_secret/desktop_master_secret.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/case_name.hpp"
#include "support/home.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using desktop_master_secret::normalize_master_secret_hex;
using desktop_master_secret::read_desktop_master_secret;
using desktop_master_secret::write_desktop_master_secret;
using test_support::mode_of;
using test_support::read_file;
using test_support::write_file;

// Both constants hold the same digits and differ only in case, so normalising the second must give
// the first.
const std::string lower_secret = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const std::string upper_secret = "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF";
const std::string length_error = "desktop master secret must be 64 hex characters";
const std::string hex_error = "desktop master secret must be hex encoded";

// The paths are only names until a test or a write creates them, so a test can check that reading
// leaves no folder behind.
class MasterSecret : public testing::Test {
protected:
    test_support::TempDir home;
    test_support::ScopedHome scoped_home{home.path()};
    fs::path data = home / ".kelo";
    fs::path file = data / "desktop-master-secret";
};

struct NormalizeCase {
    const char* name;
    std::string input;
    std::string result;  // the normal form, or the error text
    bool ok;
};

class Normalize : public testing::TestWithParam<NormalizeCase> {};

TEST_P(Normalize, yields_the_normal_form_or_the_fixed_message) {
    auto result = normalize_master_secret_hex(GetParam().input);
    // Must stop the test on a mismatch, because the next line takes the value or the error
    // according to ok, and taking the wrong one is undefined.
    ASSERT_EQ(result.has_value(), GetParam().ok);
    EXPECT_EQ(GetParam().ok ? *result : result.error(), GetParam().result);
}

// Trimming covers Unicode white space such as U+3000, and comes before the length is counted. The
// rows with a hex error are built to be exactly 64 bytes long, so the length cannot be the reason:
// 63 digits and a g, a space put in place of the digit at index 30, or 62 digits and a two-byte
// letter.
INSTANTIATE_TEST_SUITE_P(
    Cases, Normalize,
    testing::Values(NormalizeCase{"lowercase", lower_secret, lower_secret, true},
                    NormalizeCase{"uppercase_with_spaces_and_newline", "  " + upper_secret + " \n", lower_secret, true},
                    NormalizeCase{"unicode_white_space_around", "\u3000\u00a0" + upper_secret + "\u2003", lower_secret,
                                  true},
                    NormalizeCase{"sixty_three", lower_secret.substr(1), length_error, false},
                    NormalizeCase{"sixty_five", lower_secret + "a", length_error, false},
                    NormalizeCase{"empty", "", length_error, false},
                    NormalizeCase{"one_g", lower_secret.substr(1) + "g", hex_error, false},
                    NormalizeCase{"inner_space", lower_secret.substr(0, 30) + " " + lower_secret.substr(31), hex_error,
                                  false},
                    // Two bytes of UTF-8 count as two towards the length.
                    NormalizeCase{"non_ascii_letter", lower_secret.substr(2) + "\u00e9", hex_error, false}),
    test_support::case_name);

TEST_F(MasterSecret, stores_the_normal_form_with_owner_only_modes_and_reads_it_back) {
    // The secret's file is limited to its owner, and so is the folder created for it, unlike the
    // 0755 folder that saving the desktop configuration creates.
    ASSERT_TRUE(write_desktop_master_secret(" " + upper_secret + "\n").has_value());
    EXPECT_EQ(read_file(file), lower_secret);
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_EQ(mode_of(data), 0700u);

    auto stored = read_desktop_master_secret();
    ASSERT_TRUE(stored.has_value()) << stored.error();
    EXPECT_EQ(*stored, lower_secret);
}

TEST_F(MasterSecret, reads_nothing_when_no_secret_is_stored_and_creates_nothing) {
    // The result has two layers: the outer one tells whether reading worked, the inner one whether
    // a secret is stored. A missing file is a success with an empty inner value.
    auto stored = read_desktop_master_secret();
    ASSERT_TRUE(stored.has_value()) << stored.error();
    EXPECT_FALSE(stored->has_value());
    EXPECT_FALSE(fs::exists(data));
}

TEST_F(MasterSecret, a_malformed_value_is_refused_and_the_stored_secret_stays) {
    ASSERT_TRUE(write_desktop_master_secret(lower_secret).has_value());
    // 64 characters with a g at the end. The refusal must come before the file is touched, or a
    // typing error would cost the user the stored secret.
    auto refused = write_desktop_master_secret(lower_secret.substr(1) + "g");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), hex_error);
    EXPECT_EQ(read_file(file), lower_secret);
}

TEST_F(MasterSecret, a_hand_edited_file_reads_in_normal_form_and_is_not_rewritten) {
    // An uppercase secret with a final newline and a loose mode, as an editor might leave it. The
    // read normalises only what it returns: the content stays as it was, while the mode is
    // tightened to 0600.
    write_file(file, upper_secret + "\n", 0644);
    auto stored = read_desktop_master_secret();
    ASSERT_TRUE(stored.has_value()) << stored.error();
    EXPECT_EQ(*stored, lower_secret);
    EXPECT_EQ(read_file(file), upper_secret + "\n");
    EXPECT_EQ(mode_of(file), 0600u);
}

TEST_F(MasterSecret, damaged_stored_content_fails_with_the_normalising_message) {
    // 40 digits are valid hex but too few, so the read fails with the same length message a write
    // would give.
    write_file(file, lower_secret.substr(0, 40), 0600);
    auto stored = read_desktop_master_secret();
    ASSERT_FALSE(stored.has_value());
    EXPECT_EQ(stored.error(), length_error);
}

TEST_F(MasterSecret, unreadable_files_fail_with_the_path_and_the_reason) {
    fs::create_directories(file);
    auto as_directory = read_desktop_master_secret();
    ASSERT_FALSE(as_directory.has_value());
    EXPECT_EQ(as_directory.error(), "failed to read " + file.string() + ": " + file.string() + " is not a regular file");

    fs::remove(file);
    // The bad first byte replaces a digit, so the length is still 64. The failure is about reading
    // the file as UTF-8, and therefore carries the path.
    write_file(file, "\xff" + lower_secret.substr(1), 0600);
    auto not_utf8 = read_desktop_master_secret();
    ASSERT_FALSE(not_utf8.has_value());
    EXPECT_EQ(not_utf8.error().rfind("failed to read " + file.string() + ": ", 0), 0u) << not_utf8.error();
}

TEST_F(MasterSecret, a_failed_write_names_the_path_and_the_system_error) {
    fs::create_directories(file);  // the rename cannot replace a directory
    auto written = write_desktop_master_secret(lower_secret);
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error(), "failed to write " + file.string() + ": Is a directory (os error 21)");
    EXPECT_TRUE(fs::is_directory(file));
}

TEST(MasterSecretWithoutHome, both_commands_fail_with_no_home_dir_even_for_a_malformed_value) {
    const std::string text = test_support::run_without_home([] {
        // This value would fail with the length message if it were looked at first; getting "no
        // home dir" shows that the folder is looked up before the value is checked.
        auto written = write_desktop_master_secret("not hex at all");
        auto stored = read_desktop_master_secret();
        return (written ? std::string("ok") : written.error()) + "|" + (stored ? std::string("ok") : stored.error());
    });
    EXPECT_EQ(text, "no home dir|no home dir");
}

// Every failure that involves the secret is checked for any 8-character piece of it.
TEST_F(MasterSecret, no_error_text_contains_any_part_of_the_secret) {
    const std::string secret = "9f8f60264a92a01d2fe69c38d4d41e0760795e47a187fcc9762d21e1f6ef75f2";
    std::vector<std::string> errors;
    // Takes any result type, as writing and reading return different ones, and keeps only the
    // failures.
    auto collect = [&](const auto& result) {
        if (!result) errors.push_back(result.error());
    };
    // Three refused inputs of 63, 65 and 64 characters, the last with a z at the end. Then come
    // three damaged files: 66 digits, a final #, and a final byte that is not UTF-8.
    collect(write_desktop_master_secret(secret.substr(1)));
    collect(write_desktop_master_secret(secret + "0"));
    collect(write_desktop_master_secret(secret.substr(1) + "z"));
    write_file(file, secret + "00", 0600);
    collect(read_desktop_master_secret());
    write_file(file, secret.substr(1) + "#", 0600);
    collect(read_desktop_master_secret());
    write_file(file, secret.substr(1) + "\xff", 0600);
    collect(read_desktop_master_secret());
    fs::remove(file);
    fs::create_directories(file);
    // The value itself is good this time, so the message comes from the failed write to a path
    // where a directory stands.
    collect(write_desktop_master_secret(secret));

    // Seven calls were collected, so a call that unexpectedly succeeded would show up here as a
    // shorter list.
    ASSERT_EQ(errors.size(), 7u);
    for (const auto& error : errors) {
        // The last window starts at 56, because 56 + 8 is the full length of 64. The failing text
        // is printed to show which message leaked.
        for (std::size_t at = 0; at + 8 <= secret.size(); ++at) {
            ASSERT_EQ(error.find(secret.substr(at, 8)), std::string::npos) << error;
        }
    }
}

}  // namespace
