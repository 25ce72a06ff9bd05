/*
 * Runs the owner-only checks, the atomic write, the secure read and the cleanup of leftover
 * temporary files against real files, in a temporary directory that each test makes for itself. A
 * test typically puts an entry in place with a chosen mode, calls one function, then checks the
 * returned error together with the content, the mode and any names ending in .tmp left on disk.
 * The parameterised suites keep their inputs and expected outcomes in a case struct that the body
 * reads through GetParam. Where temporary names matter, the test hands the writer its own clock
 * and process number, so that it can work out those names beforehand.
 */
#include "file_mode/file_mode.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/case_name.hpp"
#include "support/file_size_limit.hpp"
#include "support/process_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using base::ErrorKind;
using test_support::case_name;
using test_support::mode_of;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

// Goes by the suffix alone, so it also finds files a test has put in the way. Names come without
// their directory and in the unspecified order of directory iteration, so a caller that compares
// lists has to sort them. The iterator throws when the directory does not exist.
std::vector<std::string> temp_files_in(const fs::path& dir) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name.ends_with(".tmp")) found.push_back(name);
    }
    return found;
}

// The mask belongs to the whole process, so it affects whatever is created while the guard lives.
// Restoring it in the destructor also covers a failed ASSERT, which returns from the test early.
class UmaskGuard {
public:
    // umask installs the new mask and returns the previous one in the same call, so the
    // initialiser does all the work.
    explicit UmaskGuard(mode_t mask) : m_old(::umask(mask)) {}
    ~UmaskGuard() { ::umask(m_old); }

private:
    mode_t m_old;
};

// A wall clock that stands still and counts how often it is read.
class CountingClock final : public base::Clock {
public:
    explicit CountingClock(std::chrono::system_clock::time_point at) : m_at(at) {}
    std::chrono::system_clock::time_point now() const override {
        ++reads;
        return m_at;
    }
    // Not counted, so reads stands for wall-clock reads alone.
    std::chrono::steady_clock::time_point steady_now() const override { return {}; }
    // Mutable because now() is const.
    mutable std::atomic<int> reads{0};

private:
    std::chrono::system_clock::time_point m_at;
};

// ---- the two mode checks -------------------------------------------------------------

struct ModeCheckCase {
    const char* name;
    std::function<void(const fs::path&)> make;
    // True sends the path to verify_dir_mode, false to verify_file_mode.
    bool directory_check;
    bool ok;
    // Compared only when ok is false; the accepted cases carry Other as a filler.
    ErrorKind kind;
    const char* message_suffix;  // appended to the path
};

// Makes one level only, so the parent must exist. The chmod is needed because the umask cuts down
// the mode a directory is created with. A failed ASSERT here leaves this helper but not the
// calling test, which goes on with the failure recorded.
void make_dir(const fs::path& path, mode_t mode) {
    fs::create_directory(path);
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

class ModeCheck : public testing::TestWithParam<ModeCheckCase> {};

TEST_P(ModeCheck, accepts_only_the_owner_only_mode_of_the_right_type) {
    TempDir dir;
    const fs::path path = dir / "subject";
    GetParam().make(path);
    auto result = GetParam().directory_check ? file_mode::verify_dir_mode(path) : file_mode::verify_file_mode(path);
    if (GetParam().ok) {
        EXPECT_TRUE(result.has_value()) << result.error().message;
        // An accepted case holds no error, so the checks below must not run for it.
        return;
    }
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, GetParam().kind);
    EXPECT_EQ(result.error().message, path.string() + GetParam().message_suffix);
}

// Only the nine permission bits count: 01700 & 0777 is 0700 and 04600 & 0777 is 0600, so the
// sticky and setuid cases pass. The type is judged before the mode, which is why a regular file
// with mode 0700 is reported as not being a directory. Modes appear in octal without leading
// zeros, so 0070 reads as 70.
INSTANTIATE_TEST_SUITE_P(
    Cases, ModeCheck,
    testing::Values(
        ModeCheckCase{"dir_0700", [](const fs::path& p) { make_dir(p, 0700); }, true, true, ErrorKind::Other, ""},
        ModeCheckCase{"dir_0755", [](const fs::path& p) { make_dir(p, 0755); }, true, false,
                      ErrorKind::PermissionDenied, " has mode 755, expected 700"},
        ModeCheckCase{"dir_0070", [](const fs::path& p) { make_dir(p, 0070); }, true, false,
                      ErrorKind::PermissionDenied, " has mode 70, expected 700"},
        ModeCheckCase{"sticky_dir_1700", [](const fs::path& p) { make_dir(p, 01700); }, true, true, ErrorKind::Other,
                      ""},
        ModeCheckCase{"file_as_dir", [](const fs::path& p) { write_file(p, "x", 0700); }, true, false,
                      ErrorKind::InvalidInput, " is not a directory"},
        ModeCheckCase{"file_0600", [](const fs::path& p) { write_file(p, "x", 0600); }, false, true, ErrorKind::Other,
                      ""},
        ModeCheckCase{"file_0644", [](const fs::path& p) { write_file(p, "x", 0644); }, false, false,
                      ErrorKind::PermissionDenied, " has mode 644, expected 600"},
        ModeCheckCase{"file_0000", [](const fs::path& p) { write_file(p, "x", 0); }, false, false,
                      ErrorKind::PermissionDenied, " has mode 0, expected 600"},
        ModeCheckCase{"setuid_file_4600", [](const fs::path& p) { write_file(p, "x", 04600); }, false, true,
                      ErrorKind::Other, ""},
        ModeCheckCase{"dir_as_file", [](const fs::path& p) { make_dir(p, 0600); }, false, false,
                      ErrorKind::InvalidInput, " is not a regular file"}),
    case_name);

TEST(ModeCheckOfMissingPath, passes_the_systems_not_found_error_through) {
    TempDir dir;
    auto result = file_mode::verify_dir_mode(dir / "missing");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, ErrorKind::NotFound);
    EXPECT_EQ(result.error().message, "No such file or directory (os error 2)");
}

// ---- writing ---------------------------------------------------------------------------

TEST(WriteSecureAtomic, tightens_an_open_directory_and_an_open_file_and_replaces_the_content) {
    TempDir dir;
    const fs::path data = dir / "data";
    // The old content is longer than the new, so overwriting in place without truncation would
    // leave a visible tail.
    write_file(data / "state.json", "old content that is longer", 0644);
    // Sets the starting mode explicitly, since the mode of a freshly made directory depends on the
    // umask.
    ASSERT_EQ(::chmod(data.c_str(), 0755), 0);

    ASSERT_TRUE(file_mode::write_secure_atomic(data / "state.json", "new").has_value());

    EXPECT_EQ(read_file(data / "state.json"), "new");
    EXPECT_EQ(mode_of(data), 0700u);
    EXPECT_EQ(mode_of(data / "state.json"), 0600u);
    EXPECT_TRUE(temp_files_in(data).empty());
}

TEST(WriteSecureAtomic, creates_a_missing_directory_with_owner_only_mode) {
    TempDir dir;
    const fs::path file = dir / "a" / "b" / "state.json";
    ASSERT_TRUE(file_mode::write_secure_atomic(file, "{}").has_value());
    EXPECT_EQ(read_file(file), "{}");
    // Only the direct parent is checked here; the mode of the directory above it depends on the
    // umask, which WriteUnderUmask covers.
    EXPECT_EQ(mode_of(file.parent_path()), 0700u);
    EXPECT_EQ(mode_of(file), 0600u);
}

struct UmaskCase {
    const char* name;
    mode_t mask;
    // Expected mode of the outer directory: 0777 without the bits in mask, so 022 gives 0755 and
    // 0277 gives 0500.
    unsigned ancestor_mode;
};

class WriteUnderUmask : public testing::TestWithParam<UmaskCase> {};

TEST_P(WriteUnderUmask, new_ancestors_follow_the_mask_while_the_parent_and_file_end_owner_only) {
    TempDir dir;
    const fs::path file = dir / "outer" / "inner" / "state.json";
    {
        // The scope ends before the checks, so reading back and removing the temporary directory
        // happen under the usual mask.
        UmaskGuard mask(GetParam().mask);
        ASSERT_TRUE(file_mode::write_secure_atomic(file, "x").has_value());
    }
    EXPECT_EQ(mode_of(dir / "outer"), GetParam().ancestor_mode);
    EXPECT_EQ(mode_of(dir / "outer" / "inner"), 0700u);
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_EQ(read_file(file), "x");
}

// Mask 0277 is the telling case. Creation alone would leave the parent with 0700 & ~0277 = 0500
// and the file with 0600 & ~0277 = 0400, so the expected 0700 and 0600 require the modes to be set
// explicitly after creation.
INSTANTIATE_TEST_SUITE_P(Masks, WriteUnderUmask,
                         testing::Values(UmaskCase{"mask_022", 022, 0755}, UmaskCase{"mask_077", 077, 0700},
                                         UmaskCase{"mask_277", 0277, 0500}, UmaskCase{"mask_000", 0, 0777}),
                         case_name);

TEST(WriteSecureAtomic, writes_empty_content_as_an_empty_owner_only_file) {
    TempDir dir;
    const fs::path file = dir / "d" / "empty";
    ASSERT_TRUE(file_mode::write_secure_atomic(file, "").has_value());
    EXPECT_EQ(fs::file_size(file), 0u);
    EXPECT_EQ(mode_of(file), 0600u);
}

TEST(WriteSecureAtomic, writes_arbitrary_bytes_unchanged) {
    TempDir dir;
    // The length is spelled out because the literal starts with a zero byte; built from the
    // pointer alone, the string would be empty. The 11 bytes are three non-text bytes, a space,
    // six letters and a newline.
    const std::string bytes("\0\xff\xfe binary\n", 11);
    ASSERT_TRUE(file_mode::write_secure_atomic(dir / "d" / "blob", bytes).has_value());
    EXPECT_EQ(read_file(dir / "d" / "blob"), bytes);
}

TEST(WriteSecureAtomic, replaces_a_symbolic_link_with_a_regular_file_and_leaves_the_links_target_alone) {
    TempDir dir;
    write_file(dir / "elsewhere" / "target", "target content", 0644);
    fs::create_directory(dir / "d");
    fs::create_symlink(dir / "elsewhere" / "target", dir / "d" / "link");

    ASSERT_TRUE(file_mode::write_secure_atomic(dir / "d" / "link", "new").has_value());

    // symlink_status looks at the entry itself. A plain status would follow a link that was still
    // there and report its target as a regular file, hiding the difference.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / "d" / "link")));
    EXPECT_EQ(read_file(dir / "d" / "link"), "new");
    EXPECT_EQ(read_file(dir / "elsewhere" / "target"), "target content");
    EXPECT_EQ(mode_of(dir / "elsewhere" / "target"), 0644u);
}

TEST(WriteSecureAtomic, fails_at_the_rename_when_a_directory_stands_at_the_path_and_leaves_no_temporary_file) {
    TempDir dir;
    make_dir(dir / "d", 0700);
    // A rename cannot put a regular file over a directory, so the failure comes after the
    // temporary file has been made, and the cleanup on that path is what gets tested.
    make_dir(dir / "d" / "state.json", 0755);

    auto result = file_mode::write_secure_atomic(dir / "d" / "state.json", "x");

    ASSERT_FALSE(result.has_value());
    // The exact system error is left open; it is enough that a system error number is carried and
    // shows up in the message.
    EXPECT_NE(result.error().os_code, 0);
    EXPECT_NE(result.error().message.find(" (os error "), std::string::npos);
    EXPECT_TRUE(fs::is_directory(dir / "d" / "state.json"));
    EXPECT_EQ(mode_of(dir / "d" / "state.json"), 0755u);
    EXPECT_TRUE(temp_files_in(dir / "d").empty());
}

struct TakenNamesCase {
    const char* name;
    int taken;  // temporary names of attempts 0 .. taken - 1 exist already
    bool written;
};

class TakenTemporaryNames : public testing::TestWithParam<TakenNamesCase> {};

TEST_P(TakenTemporaryNames, each_taken_name_moves_the_write_on_to_the_next_attempt_until_thirty_two_are_taken) {
    TempDir dir;
    const fs::path data = dir / "data";
    // The clock stands still, so the temporary names of successive attempts differ only in their
    // attempt number.
    CountingClock clock(std::chrono::system_clock::time_point(std::chrono::nanoseconds(1718000000123456789)));
    std::vector<std::string> blockers;
    for (int attempt = 0; attempt < GetParam().taken; ++attempt) {
        // The name consists of a dot, the target's file name, the process number, nanoseconds
        // since the epoch, the attempt and .tmp. The first blocker is
        // .state.json.4242.1718000000123456789.0.tmp.
        blockers.push_back(".state.json.4242.1718000000123456789." + std::to_string(attempt) + ".tmp");
        write_file(data / blockers.back(), "in the way", 0644);
    }

    auto result = file_mode::write_secure_atomic(data / "state.json", "content", {&clock, 4242});

    if (GetParam().written) {
        ASSERT_TRUE(result.has_value()) << result.error().message;
        EXPECT_EQ(read_file(data / "state.json"), "content");
        // The clock is read once per attempt. With 31 names taken, attempts 0 to 30 collide and
        // attempt 31 succeeds, which makes 32 reads.
        EXPECT_EQ(clock.reads, GetParam().taken + 1);
    } else {
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().kind, ErrorKind::AlreadyExists);
        EXPECT_EQ(result.error().message, "could not create secure temp file for " + (data / "state.json").string());
        EXPECT_FALSE(fs::exists(data / "state.json"));
        // Attempts 0 to 31 have all collided, and the writer gives up without a 33rd read.
        EXPECT_EQ(clock.reads, 32);
    }
    // The files in the way are left as they were.
    auto left = temp_files_in(data);
    // Both lists need the same order. The blockers were added by attempt number, but as text
    // attempt 10 sorts before attempt 2, and the directory listing has no set order.
    std::sort(left.begin(), left.end());
    std::sort(blockers.begin(), blockers.end());
    // Equality also shows that the writer left no temporary file of its own, whether it succeeded
    // or gave up.
    EXPECT_EQ(left, blockers);
    for (const auto& blocker : blockers) {
        EXPECT_EQ(read_file(data / blocker), "in the way");
        EXPECT_EQ(mode_of(data / blocker), 0644u);
    }
}

INSTANTIATE_TEST_SUITE_P(Counts, TakenTemporaryNames,
                         testing::Values(TakenNamesCase{"one", 1, true}, TakenNamesCase{"thirty_one", 31, true},
                                         TakenNamesCase{"thirty_two", 32, false}),
                         case_name);

TEST(WriteSecureAtomic, names_the_temporary_file_after_the_clock_before_the_epoch_as_zero) {
    TempDir dir;
    const fs::path data = dir / "data";
    base::ManualClock clock(std::chrono::system_clock::time_point(-std::chrono::seconds(5)));
    write_file(data / ".f.9.0.0.tmp", "", 0600);  // taken, so attempt 1 must follow

    ASSERT_TRUE(file_mode::write_secure_atomic(data / "f", "x", {&clock, 9}).has_value());
    EXPECT_EQ(read_file(data / "f"), "x");
    // Had the writer opened the existing name instead of moving on, this file would have received
    // the new content and been renamed to the target.
    EXPECT_EQ(read_file(data / ".f.9.0.0.tmp"), "");
}

// As root the system never refuses us, so the faults here come from file sizes and types.
TEST(WriteSecureAtomic, a_failed_write_keeps_the_old_content_and_removes_the_temporary_file) {
    TempDir dir;
    const fs::path file = dir / "data" / "state.json";
    write_file(file, "old", 0600);

    // Declared outside the block so that the size limit is lifted before the result is examined
    // and files are read back.
    base::IoResult<void> result;
    {
        test_support::FileSizeLimit limit(4096);
        // 65536 bytes against a limit of 4096: the part that fits may already be in the temporary
        // file when the write fails, so a partial file has to be cleaned up.
        result = file_mode::write_secure_atomic(file, std::string(64 * 1024, 'n'));
    }

    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().os_code, EFBIG);
    EXPECT_EQ(read_file(file), "old");
    EXPECT_TRUE(temp_files_in(file.parent_path()).empty());
}

TEST(WriteSecureAtomic, fails_with_the_systems_error_when_the_parent_is_a_regular_file) {
    TempDir dir;
    write_file(dir / "plain", "not a directory", 0644);
    auto result = file_mode::write_secure_atomic(dir / "plain" / "state.json", "x");
    ASSERT_FALSE(result.has_value());
    // The error comes from making the parent directory, where a regular file already has that
    // name, not from opening a file beneath it.
    EXPECT_EQ(result.error().kind, ErrorKind::AlreadyExists);
    EXPECT_EQ(result.error().message, "File exists (os error 17)");
    EXPECT_EQ(read_file(dir / "plain"), "not a directory");
}

TEST(WriteSecureAtomic, refuses_a_path_without_a_file_name_before_creating_anything) {
    TempDir dir;
    // std::filesystem itself returns ".." as the filename of this path, so the writer has to treat
    // that component as no name.
    const fs::path path = dir / "new" / "..";
    auto result = file_mode::write_secure_atomic(path, "x");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, ErrorKind::InvalidInput);
    EXPECT_EQ(result.error().message, path.string() + " has no file name");
    // The refusal must come before the parent directory is created, or "new" would be left behind.
    EXPECT_FALSE(fs::exists(dir / "new"));
}

// ---- both directions -------------------------------------------------------------------

struct NoParentCase {
    const char* name;
    const char* path;
    const char* message;
};

class WithoutParent : public testing::TestWithParam<NoParentCase> {};

TEST_P(WithoutParent, both_functions_refuse_the_path) {
    TempDir dir;
    auto write = file_mode::write_secure_atomic(GetParam().path, "x");
    auto read = file_mode::read_to_string_secure(GetParam().path);
    // Both results must hold errors before the loop below takes their addresses.
    ASSERT_FALSE(write.has_value());
    ASSERT_FALSE(read.has_value());
    for (const base::IoError* error : {&write.error(), &read.error()}) {
        EXPECT_EQ(error->kind, ErrorKind::InvalidInput);
        EXPECT_EQ(error->message, GetParam().message);
    }
}

// A bare name is refused rather than taken relative to the working directory. The root is refused
// although parent_path of "/" is "/" again. In the last case the byte ff cannot occur in UTF-8, so
// the message shows the replacement character, EF BF BD, in its place.
INSTANTIATE_TEST_SUITE_P(Paths, WithoutParent,
                         testing::Values(NoParentCase{"bare_name", "state.json", "state.json has no parent directory"},
                                         NoParentCase{"root", "/", "/ has no parent directory"},
                                         NoParentCase{"empty", "", " has no parent directory"},
                                         NoParentCase{"bare_name_not_utf8", "st\xff.json",
                                                      "st\xEF\xBF\xBD.json has no parent directory"}),
                         case_name);

// ---- reading ---------------------------------------------------------------------------

TEST(ReadToStringSecure, tightens_the_directory_and_the_file_and_returns_the_content) {
    TempDir dir;
    const fs::path data = dir / "data";
    // The bytes c3 a9 form one valid two-byte UTF-8 character, so the text check must let them
    // through unchanged.
    write_file(data / "state.json", "{\"k\": \"\xc3\xa9\"}", 0644);
    ASSERT_EQ(::chmod(data.c_str(), 0755), 0);

    auto content = file_mode::read_to_string_secure(data / "state.json");

    ASSERT_TRUE(content.has_value()) << content.error().message;
    EXPECT_EQ(*content, "{\"k\": \"\xc3\xa9\"}");
    EXPECT_EQ(mode_of(data), 0700u);
    EXPECT_EQ(mode_of(data / "state.json"), 0600u);
}

TEST(ReadToStringSecure, reports_not_found_for_a_missing_directory_and_creates_nothing) {
    TempDir dir;
    auto content = file_mode::read_to_string_secure(dir / "missing" / "state.json");
    ASSERT_FALSE(content.has_value());
    EXPECT_EQ(content.error().kind, ErrorKind::NotFound);
    // Unlike the write, the read must not create a missing directory.
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

TEST(ReadToStringSecure, tightens_an_existing_directory_even_when_the_file_is_missing) {
    TempDir dir;
    fs::create_directory(dir / "data");
    ASSERT_EQ(::chmod((dir / "data").c_str(), 0755), 0);

    auto content = file_mode::read_to_string_secure(dir / "data" / "state.json");

    ASSERT_FALSE(content.has_value());
    EXPECT_EQ(content.error().kind, ErrorKind::NotFound);
    EXPECT_EQ(content.error().message, "No such file or directory (os error 2)");
    // The directory is tightened before the file is opened, so the change stays even though the
    // read fails.
    EXPECT_EQ(mode_of(dir / "data"), 0700u);
    EXPECT_FALSE(fs::exists(dir / "data" / "state.json"));
}

struct ReadRefusalCase {
    const char* name;
    // Makes something other than a readable state file at "data/state.json" in `dir`.
    std::function<void(const fs::path& dir)> make;
    // What is in the way, relative to `dir`; it keeps its mode.
    const char* in_the_way;
    // Both the mode that make gives the entry and the one it must still have after the refusal.
    unsigned mode;
    const char* message_suffix;  // appended to the path of what is in the way
};

class ReadRefusal : public testing::TestWithParam<ReadRefusalCase> {};

TEST_P(ReadRefusal, something_else_than_a_state_file_in_a_directory_is_refused_and_left_as_it_was) {
    TempDir dir;
    GetParam().make(dir.path());
    const fs::path in_the_way = dir / GetParam().in_the_way;

    auto content = file_mode::read_to_string_secure(dir / "data" / "state.json");

    ASSERT_FALSE(content.has_value());
    EXPECT_EQ(content.error().kind, ErrorKind::InvalidInput);
    EXPECT_EQ(content.error().message, in_the_way.string() + GetParam().message_suffix);
    EXPECT_EQ(mode_of(in_the_way), GetParam().mode);
}

// In both cases the type check has to come before any change of mode; otherwise the 0755 directory
// or the 0644 file would end up tightened. The first case gives "data" the right mode, so that
// only the entry inside it is wrong.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadRefusal,
    testing::Values(ReadRefusalCase{"directory_where_the_file_should_be",
                                    [](const fs::path& dir) {
                                        make_dir(dir / "data", 0700);
                                        make_dir(dir / "data" / "state.json", 0755);
                                    },
                                    "data/state.json", 0755, " is not a regular file"},
                    ReadRefusalCase{"file_where_the_directory_should_be",
                                    [](const fs::path& dir) { write_file(dir / "data", "x", 0644); }, "data", 0644,
                                    " is not a directory"}),
    case_name);

// The read goes through the link, so the mode change lands on the target. The write treats a link
// differently and replaces it.
TEST(ReadToStringSecure, follows_a_symbolic_link_and_tightens_its_target) {
    TempDir dir;
    write_file(dir / "elsewhere" / "target", "through the link", 0644);
    fs::create_directory(dir / "d");
    fs::create_symlink(dir / "elsewhere" / "target", dir / "d" / "link");

    auto content = file_mode::read_to_string_secure(dir / "d" / "link");

    ASSERT_TRUE(content.has_value()) << content.error().message;
    EXPECT_EQ(*content, "through the link");
    EXPECT_EQ(mode_of(dir / "elsewhere" / "target"), 0600u);
    EXPECT_TRUE(fs::is_symlink(dir / "d" / "link"));
}

TEST(ReadToStringSecure, refuses_content_that_is_not_utf8_as_invalid_data) {
    TempDir dir;
    // c3 announces a two-byte character, but 28 is not a continuation byte, which would lie
    // between 80 and bf.
    write_file(dir / "d" / "state.json", "ok \xc3\x28 broken", 0644);
    auto content = file_mode::read_to_string_secure(dir / "d" / "state.json");
    ASSERT_FALSE(content.has_value());
    EXPECT_EQ(content.error().kind, ErrorKind::InvalidData);
    // The mode is tightened before the content is judged, so refused content still ends up
    // owner-only.
    EXPECT_EQ(mode_of(dir / "d" / "state.json"), 0600u);
}

TEST(ReadToStringSecure, reads_an_empty_file_as_empty_text) {
    TempDir dir;
    write_file(dir / "d" / "empty", "", 0600);
    auto content = file_mode::read_to_string_secure(dir / "d" / "empty");
    ASSERT_TRUE(content.has_value()) << content.error().message;
    EXPECT_EQ(*content, "");
}

TEST(ReadToStringSecure, reads_back_what_the_secure_write_stored) {
    TempDir dir;
    std::string large;
    // Gives 588890 bytes, 488890 digits and 100000 commas, so a read or write that stopped after a
    // first small chunk would show.
    for (int i = 0; i < 100000; ++i) large += std::to_string(i) + ",";
    ASSERT_TRUE(file_mode::write_secure_atomic(dir / "d" / "big", large).has_value());
    auto content = file_mode::read_to_string_secure(dir / "d" / "big");
    ASSERT_TRUE(content.has_value());
    EXPECT_EQ(*content, large);
}

// ---- temporary files of writers that are gone ------------------------------------------

enum class Entry { File, Link, Directory };

struct AbandonedCase {
    const char* name;
    // The entry's name, given the process id of a writer that is gone and one that runs.
    std::function<std::string(const std::string& gone, const std::string& running)> entry_name;
    Entry entry;
    bool removed;
};

class AbandonedTempFiles : public testing::TestWithParam<AbandonedCase> {};

TEST_P(AbandonedTempFiles, only_regular_files_of_the_writers_shape_whose_process_is_gone_are_removed) {
    TempDir dir;
    const auto gone = test_support::ended_process_id();
    ASSERT_TRUE(gone.has_value());
    const fs::path data = dir / "data";
    // The test's own process stands in for a running writer, and a process that has already ended
    // for one that is gone.
    const fs::path entry = data / GetParam().entry_name(std::to_string(*gone), std::to_string(::getpid()));
    // Target for the link case; the check at the end shows that cleanup did not reach through the
    // link.
    write_file(dir / "elsewhere", "target", 0600);
    switch (GetParam().entry) {
    case Entry::File:
        write_file(entry, "piece of a secret", 0600);
        break;
    case Entry::Link:
        // The directory has to be made here because creating a symbolic link does not create its
        // parents.
        fs::create_directories(data);
        fs::create_symlink(dir / "elsewhere", entry);
        break;
    case Entry::Directory:
        fs::create_directories(entry);
        break;
    }
    write_file(data / "state.json", "kept", 0600);

    file_mode::remove_abandoned_temp_files(data);

    // symlink_status makes a link count as present on its own account, whatever has become of its
    // target.
    EXPECT_EQ(fs::exists(fs::symlink_status(entry)), !GetParam().removed);
    EXPECT_EQ(read_file(data / "state.json"), "kept");
    EXPECT_EQ(read_file(dir / "elsewhere"), "target");
}

// The first two cases are removed. The dotted name shows that process, time and attempt must be
// told apart from a file name that itself contains dots. Attempt 31 is the last a writer uses, so
// 32 does not match. The other names each break one part of the shape or belong to a running
// process, and the last two have a fitting name but are not regular files.
INSTANTIATE_TEST_SUITE_P(
    Entries, AbandonedTempFiles,
    testing::Values(
        AbandonedCase{"writer_gone", [](auto& gone, auto&) { return ".state.json." + gone + ".1718000000123456789.0.tmp"; },
                      Entry::File, true},
        AbandonedCase{"dotted_name_last_attempt",
                      [](auto& gone, auto&) { return ".window-state.v2.json." + gone + ".0.31.tmp"; }, Entry::File, true},
        AbandonedCase{"writer_running", [](auto&, auto& running) { return ".state.json." + running + ".1.0.tmp"; },
                      Entry::File, false},
        AbandonedCase{"attempt_32", [](auto& gone, auto&) { return ".state.json." + gone + ".1.32.tmp"; }, Entry::File,
                      false},
        AbandonedCase{"leading_zero", [](auto& gone, auto&) { return ".state.json.0" + gone + ".1.0.tmp"; },
                      Entry::File, false},
        AbandonedCase{"process_zero", [](auto&, auto&) { return std::string(".state.json.0.1.0.tmp"); }, Entry::File,
                      false},
        AbandonedCase{"letter_in_time", [](auto& gone, auto&) { return ".state.json." + gone + ".1a.0.tmp"; },
                      Entry::File, false},
        AbandonedCase{"no_leading_dot", [](auto& gone, auto&) { return "state.json." + gone + ".1.0.tmp"; },
                      Entry::File, false},
        AbandonedCase{"no_file_name", [](auto& gone, auto&) { return ".." + gone + ".1.0.tmp"; }, Entry::File, false},
        AbandonedCase{"other_suffix", [](auto& gone, auto&) { return ".state.json." + gone + ".1.0.tmp.bak"; },
                      Entry::File, false},
        AbandonedCase{"link", [](auto& gone, auto&) { return ".state.json." + gone + ".1.0.tmp"; }, Entry::Link,
                      false},
        AbandonedCase{"directory", [](auto& gone, auto&) { return ".state.json." + gone + ".1.0.tmp"; },
                      Entry::Directory, false}),
    case_name);

}  // namespace
