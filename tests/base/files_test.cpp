#include "base/files.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace {

using test_support::mode_of;
using test_support::TempDir;

TEST(PlainFiles, write_file_creates_with_the_masked_mode_and_keeps_an_existing_mode) {
    TempDir dir;
    const mode_t old_mask = ::umask(027);
    auto created = base::write_file(dir / "new", "abc");
    ::umask(old_mask);
    ASSERT_TRUE(created.has_value()) << created.error().message;
    EXPECT_EQ(mode_of(dir / "new"), 0640u);

    test_support::write_file(dir / "old", "a much longer old content", 0604);
    ASSERT_TRUE(base::write_file(dir / "old", "{}").has_value());
    EXPECT_EQ(test_support::read_file(dir / "old"), "{}");
    EXPECT_EQ(mode_of(dir / "old"), 0604u);
}

TEST(PlainFiles, read_text_file_refuses_bytes_that_are_not_utf8) {
    TempDir dir;
    test_support::write_file(dir / "bad", "\xff\xfe");
    EXPECT_EQ(base::read_file(dir / "bad").value(), "\xff\xfe");
    auto text = base::read_text_file(dir / "bad");
    ASSERT_FALSE(text.has_value());
    EXPECT_EQ(text.error().kind, base::ErrorKind::InvalidData);
}

TEST(PlainFiles, read_file_reports_a_directory_with_the_systems_message) {
    TempDir dir;
    auto content = base::read_file(dir.path());
    ASSERT_FALSE(content.has_value());
    EXPECT_EQ(content.error().message, "Is a directory (os error 21)");
}

TEST(PlainFiles, create_dir_all_makes_ancestors_and_accepts_an_existing_directory) {
    TempDir dir;
    ASSERT_TRUE(base::create_dir_all(dir / "a" / "b" / "c").has_value());
    EXPECT_TRUE(std::filesystem::is_directory(dir / "a" / "b" / "c"));
    EXPECT_TRUE(base::create_dir_all(dir / "a" / "b").has_value());

    test_support::write_file(dir / "file", "x");
    auto blocked = base::create_dir_all(dir / "file");
    ASSERT_FALSE(blocked.has_value());
    EXPECT_EQ(blocked.error().kind, base::ErrorKind::AlreadyExists);
    auto below = base::create_dir_all(dir / "file" / "sub");
    ASSERT_FALSE(below.has_value());
    EXPECT_EQ(below.error().message, "Not a directory (os error 20)");
}

}  // namespace
