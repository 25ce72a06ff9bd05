/*
 * Runs a table of clipboard file lists through the parser and compares the URLs it returns. Each
 * row pairs raw bytes and a format with the expected list, and one parameterized test serves all
 * rows, so a new case needs only a new row.
 */
#include "platform/file_url_list.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/case_name.hpp"

namespace {

using platform::FileListFormat;
using platform::parse_file_url_list;

struct ListCase {
    // GoogleTest wants parameter names that are unique and made of letters, digits and
    // underscores.
    std::string name;
    FileListFormat format;
    std::string bytes;
    // Empty when no line qualifies; empty bytes and plain text give an empty list, not an error.
    std::vector<std::string> urls;
};

class FileUrlList : public testing::TestWithParam<ListCase> {};

TEST_P(FileUrlList, gives_the_file_urls_in_their_order) {
    // Vectors compare element by element, so a wrong order fails as surely as a missing URL.
    EXPECT_EQ(parse_file_url_list(GetParam().bytes, GetParam().format), GetParam().urls);
}

INSTANTIATE_TEST_SUITE_P(
    Lists, FileUrlList,
    testing::Values(
        ListCase{"uri_list_with_crlf_keeps_the_order", FileListFormat::UriList,
                 "file:///tmp/b.txt\r\nfile:///tmp/a%20b.txt\r\n", {"file:///tmp/b.txt", "file:///tmp/a%20b.txt"}},
        ListCase{"uri_list_with_bare_line_feeds_and_no_final_one", FileListFormat::UriList,
                 "file:///x\nfile:///y", {"file:///x", "file:///y"}},
        ListCase{"uri_list_skips_comments_blank_lines_and_other_schemes", FileListFormat::UriList,
                 "# copied by a file manager\r\n\r\nhttps://example.com/file:x\r\nfile:///kept\r\n", {"file:///kept"}},
        ListCase{"uri_list_trims_the_space_around_each_url", FileListFormat::UriList,
                 "  file:///spaced \t\r\n", {"file:///spaced"}},
        ListCase{"uri_list_scheme_is_matched_without_regard_to_case", FileListFormat::UriList,
                 "FILE:///upper\r\n", {"FILE:///upper"}},
        ListCase{"uri_list_reads_its_first_line_as_a_url", FileListFormat::UriList,
                 "file:///first\r\n", {"file:///first"}},
        ListCase{"gnome_list_after_copy", FileListFormat::GnomeCopiedFiles,
                 "copy\nfile:///tmp/z.txt\nfile:///tmp/a.txt", {"file:///tmp/z.txt", "file:///tmp/a.txt"}},
        ListCase{"gnome_list_after_cut", FileListFormat::GnomeCopiedFiles,
                 "cut\nfile:///tmp/moved\n", {"file:///tmp/moved"}},
        ListCase{"gnome_first_line_is_the_action_even_when_it_looks_like_a_url", FileListFormat::GnomeCopiedFiles,
                 "file:///not-a-file\nfile:///a-file", {"file:///a-file"}},
        ListCase{"gnome_comment_like_lines_are_not_urls", FileListFormat::GnomeCopiedFiles,
                 "copy\n#file:///x\n", {}},
        ListCase{"empty_bytes", FileListFormat::UriList, "", {}},
        ListCase{"plain_text", FileListFormat::UriList, "just some text\nover two lines", {}},
        ListCase{"bytes_that_are_not_utf8_are_kept", FileListFormat::UriList,
                 std::string("file:///caf\xe9\r\n"), {std::string("file:///caf\xe9")}}),
    test_support::case_name);

}  // namespace
