/*
 * Tries the plain file helpers on real files in temporary directories: writing, bounded reading,
 * UTF-8 checking and creating directory chains. Refusals are compared by message, error kind or
 * system error code. FIFOs get their own cases, because opening one can block until its other end
 * is opened.
 */
#include "base/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/case_name.hpp"
#include "support/fifo.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::mode_of;
using test_support::TempDir;

TEST(PlainFiles, write_file_creates_with_the_masked_mode_and_keeps_an_existing_mode) {
    TempDir dir;
    // The mask belongs to the whole process, so it is put back before the assertion below can
    // leave the test. With mask 027, a request of 0666 yields 0640.
    const mode_t old_mask = ::umask(027);
    auto created = base::write_file(dir / "new", "abc");
    ::umask(old_mask);
    ASSERT_TRUE(created.has_value()) << created.error().message;
    EXPECT_EQ(mode_of(dir / "new"), 0640u);

    // The new content is shorter than the old, so leftover bytes would show if the file were not
    // truncated. Mode 0604 differs from the usual 0644, so it shows that the mode was kept.
    test_support::write_file(dir / "old", "a much longer old content", 0604);
    ASSERT_TRUE(base::write_file(dir / "old", "{}").has_value());
    EXPECT_EQ(test_support::read_file(dir / "old"), "{}");
    EXPECT_EQ(mode_of(dir / "old"), 0604u);
}

TEST(PlainFiles, read_text_file_refuses_bytes_that_are_not_utf8) {
    TempDir dir;
    test_support::write_file(dir / "bad", "\xff\xfe");
    // The byte 0xFF occurs nowhere in UTF-8, so only the text reader rejects this content; the raw
    // reader returns the bytes.
    EXPECT_EQ(base::read_regular_file(dir / "bad", 16).value(), "\xff\xfe");
    auto text = base::read_text_file(dir / "bad");
    ASSERT_FALSE(text.has_value());
    EXPECT_EQ(text.error().kind, base::ErrorKind::InvalidData);
}

TEST(PlainFiles, read_follows_a_link_unless_told_not_to) {
    TempDir dir;
    test_support::write_file(dir / "target", "content");
    fs::create_symlink(dir / "target", dir / "link");
    EXPECT_EQ(base::read_text_file(dir / "link").value(), "content");
    auto refused = base::read_regular_file(dir / "link", 16, base::FinalLink::Refuse);
    ASSERT_FALSE(refused.has_value());
    // `ELOOP` is what `open` reports for a link at the end of a path under `O_NOFOLLOW`.
    EXPECT_EQ(refused.error().os_code, ELOOP);
}

// What lies at the path when it is not a regular file of the right size.
struct NotReadCase {
    std::string name;
    std::string path;  // "<dir>" stands for the test's folder
    std::uint64_t max_bytes;
    std::string message;
};

class PlainReadRefusals : public testing::TestWithParam<NotReadCase> {
protected:
    void SetUp() override {
        fs::create_directories(dir / "folder");
        test_support::write_file(dir / "eight", "12345678");
        // Sparse: one byte past the limit costs no disk space.
        test_support::write_file(dir / "huge", "");
        fs::resize_file(dir / "huge", base::max_plain_read_bytes + 1);
    }
    std::string expand(std::string text) const {
        // Replaces only the first placeholder, which is 5 characters long, and leaves text without
        // one alone, such as "/dev/null". Path and expected message both pass through here, as the
        // folder's name is known only at run time.
        if (const auto at = text.find("<dir>"); at != std::string::npos) text.replace(at, 5, dir.path().native());
        return text;
    }
    TempDir dir;
};

TEST_P(PlainReadRefusals, fail_at_once_with_a_clear_error) {
    const auto& c = GetParam();
    auto content = base::read_regular_file(expand(c.path), c.max_bytes);
    ASSERT_FALSE(content.has_value()) << content->size() << " bytes read";
    EXPECT_EQ(content.error().message, expand(c.message));
}

// Two limits are met from just above: 8 bytes against 7, and 16777217 against 16777216. A folder
// and a missing path give the system's own error text, while the device gets the reader's own
// message.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlainReadRefusals,
    testing::Values(
        NotReadCase{"device", "/dev/null", 16, "/dev/null is not a regular file"},
        NotReadCase{"folder", "<dir>/folder", 16, "Is a directory (os error 21)"},
        NotReadCase{"missing", "<dir>/gone", 16, "No such file or directory (os error 2)"},
        NotReadCase{"one_byte_too_long", "<dir>/eight", 7, "<dir>/eight is larger than 7 bytes"},
        NotReadCase{"past_the_plain_limit", "<dir>/huge", base::max_plain_read_bytes,
                    "<dir>/huge is larger than 16777216 bytes"}),
    test_support::case_name);

// The counterpart of the 8-byte file refused under a limit of 7: the limit itself is allowed.
TEST(PlainFiles, a_file_of_exactly_the_limit_is_read) {
    TempDir dir;
    test_support::write_file(dir / "eight", "12345678");
    EXPECT_EQ(base::read_regular_file(dir / "eight", 8).value(), "12345678");
}

TEST(PlainFiles, a_fifo_is_refused_by_a_read_without_waiting_for_a_writer) {
    TempDir dir;
    test_support::FifoWithPartner fifo(dir / "fifo", test_support::FifoWithPartner::Partner::Writer);
    auto content = base::read_text_file(fifo.path());
    ASSERT_FALSE(content.has_value()) << "read " << content->size() << " bytes";
    EXPECT_EQ(content.error().message, fifo.path().native() + " is not a regular file");
}

TEST(PlainFiles, a_fifo_is_refused_by_a_write_without_waiting_for_a_reader) {
    TempDir dir;
    test_support::FifoWithPartner fifo(dir / "fifo", test_support::FifoWithPartner::Partner::Reader);
    EXPECT_FALSE(base::write_file(fifo.path(), "{}").has_value());
}

TEST(PlainFiles, create_dir_all_makes_ancestors_and_accepts_an_existing_directory) {
    TempDir dir;
    ASSERT_TRUE(base::create_dir_all(dir / "a" / "b" / "c").has_value());
    EXPECT_TRUE(std::filesystem::is_directory(dir / "a" / "b" / "c"));
    EXPECT_TRUE(base::create_dir_all(dir / "a" / "b").has_value());

    // A regular file at the final path means AlreadyExists, whereas a file in the middle of the
    // path gives the system's ENOTDIR, number 20.
    test_support::write_file(dir / "file", "x");
    auto blocked = base::create_dir_all(dir / "file");
    ASSERT_FALSE(blocked.has_value());
    EXPECT_EQ(blocked.error().kind, base::ErrorKind::AlreadyExists);
    auto below = base::create_dir_all(dir / "file" / "sub");
    ASSERT_FALSE(below.has_value());
    EXPECT_EQ(below.error().message, "Not a directory (os error 20)");
}

}  // namespace
