#include "shell/asset_protocol.hpp"

#include <algorithm>

#include <gtest/gtest.h>

#include "support/case_name.hpp"
#include "support/fifo.hpp"
#include "support/temp_dir.hpp"

namespace shell {
namespace {

namespace fs = std::filesystem;

// The URL path a page makes of an absolute path: the whole path as one component.
std::string asset_path(const fs::path& path) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string encoded = "/";
    for (const unsigned char c : path.native()) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            encoded.push_back(static_cast<char>(c));
        } else {
            encoded += {'%', hex[c >> 4], hex[c & 15]};
        }
    }
    return encoded;
}

// The body as a page receives it, streamed from the file.
std::string body_of(const AssetResponse& response) {
    auto body = response.body.read_all();
    if (!body) return "<" + body.error().message + ">";
    return *body;
}

class AssetScheme : public testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(cache / "media");
        test_support::write_file(cache / "media" / "clip.mp4", "0123456789");
        test_support::write_file(cache / "media" / "name with space.txt", "spaced");
        test_support::write_file(cache / ".hidden.txt", "hidden");
        test_support::write_file(dir / "outside.txt", "outside");
        scope.allow(glob_escape(cache.native()));
        scope.allow(glob_escape(cache.native()) + "/**");
    }

    AssetResponse get(const std::string& url_path, HttpHeaders headers = {}) {
        return serve_asset(scope, url_path, headers);
    }

    test_support::TempDir dir;
    fs::path cache = dir / "cache" / "app";
    PathScope scope;
};

TEST_F(AssetScheme, serves_a_whole_file_of_the_scope) {
    const auto response = get(asset_path(cache / "media" / "clip.mp4"));
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(body_of(response), "0123456789");
    EXPECT_EQ(response.header("content-type"), "video/mp4");
    EXPECT_EQ(response.header("Content-Length"), "10");
    EXPECT_EQ(response.header("Accept-Ranges"), "bytes");
}

TEST_F(AssetScheme, decodes_percent_escapes_in_names) {
    EXPECT_EQ(body_of(get(asset_path(cache / "media" / "name with space.txt"))), "spaced");
    // Paths written with plain slashes reach the same file.
    EXPECT_EQ(body_of(get((cache / "media" / "clip.mp4").native())), "0123456789");
}

struct Refusal {
    std::string name;
    std::string url_path;  // "<cache>" stands for the cache folder
    int status;
};

class AssetRefusals : public AssetScheme, public testing::WithParamInterface<Refusal> {};

TEST_P(AssetRefusals, answer_with_a_status_and_no_body) {
    std::string url_path = GetParam().url_path;
    if (const auto at = url_path.find("<cache>"); at != std::string::npos) {
        url_path.replace(at, 7, asset_path(cache).substr(1));
    }
    const auto response = get(url_path);
    EXPECT_EQ(response.status, GetParam().status) << url_path;
    EXPECT_TRUE(response.body.empty());
    EXPECT_EQ(body_of(response), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, AssetRefusals,
                         testing::Values(Refusal{"outside_the_scope", "/%2Fetc%2Fpasswd", 403},
                                         Refusal{"parent_name", "/<cache>%2F..%2F..%2Foutside.txt", 403},
                                         Refusal{"parent_name_unencoded", "/<cache>/../../outside.txt", 403},
                                         Refusal{"hidden_name", "/<cache>%2F.hidden.txt", 403},
                                         Refusal{"missing_file", "/<cache>%2Fmedia%2Fgone.mp4", 404},
                                         Refusal{"folder", "/<cache>%2Fmedia", 404},
                                         Refusal{"name_longer_than_the_system_takes",
                                                 "/<cache>%2F" + std::string(300, 'n'), 404},
                                         Refusal{"broken_escape", "/<cache>%2Fmedia%2F%zz", 400},
                                         Refusal{"truncated_escape", "/<cache>%2Fmedia%2", 400},
                                         Refusal{"nul_byte", "/<cache>%2Fmedia%2Fclip.mp4%00.txt", 400}),
                         test_support::case_name);

TEST_F(AssetScheme, a_link_out_of_the_scope_is_refused) {
    fs::create_symlink(dir / "outside.txt", cache / "media" / "link.txt");
    EXPECT_EQ(get(asset_path(cache / "media" / "link.txt")).status, 403);
}

struct RangeCase {
    std::string name;
    std::string range;
    int status;
    std::string body;
    std::string content_range;
};

class AssetRanges : public AssetScheme, public testing::WithParamInterface<RangeCase> {};

TEST_P(AssetRanges, answer_the_asked_bytes) {
    const auto& c = GetParam();
    const auto response = get(asset_path(cache / "media" / "clip.mp4"), {{"Range", c.range}});
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(body_of(response), c.body);
    EXPECT_EQ(response.header("Content-Range"), c.content_range);
    EXPECT_EQ(response.header("Content-Length"), std::to_string(c.body.size()));
}

INSTANTIATE_TEST_SUITE_P(Cases, AssetRanges,
                         testing::Values(RangeCase{"first_bytes", "bytes=0-3", 206, "0123", "bytes 0-3/10"},
                                         RangeCase{"middle", "bytes=4-6", 206, "456", "bytes 4-6/10"},
                                         RangeCase{"open_end", "bytes=7-", 206, "789", "bytes 7-9/10"},
                                         RangeCase{"suffix", "bytes=-2", 206, "89", "bytes 8-9/10"},
                                         RangeCase{"end_past_the_file", "bytes=8-100", 206, "89", "bytes 8-9/10"},
                                         RangeCase{"suffix_longer_than_the_file", "bytes=-50", 206, "0123456789",
                                                   "bytes 0-9/10"},
                                         RangeCase{"one_byte", "bytes=5-5", 206, "5", "bytes 5-5/10"},
                                         RangeCase{"start_past_the_file", "bytes=10-", 416, "", "bytes */10"},
                                         RangeCase{"empty_suffix", "bytes=-0", 416, "", "bytes */10"},
                                         RangeCase{"overlapping_ranges_are_one", "bytes=0-3,2-5", 206, "012345",
                                                   "bytes 0-5/10"},
                                         RangeCase{"touching_ranges_are_one", "bytes=4-5,0-3", 206, "012345",
                                                   "bytes 0-5/10"},
                                         RangeCase{"near_ranges_are_one", "bytes=0-1, 8-", 206, "0123456789",
                                                   "bytes 0-9/10"},
                                         RangeCase{"unsatisfiable_ranges_are_dropped", "bytes=20-30,2-3", 206, "23",
                                                   "bytes 2-3/10"},
                                         RangeCase{"not_bytes", "items=0-3", 200, "0123456789", ""},
                                         RangeCase{"malformed", "bytes=abc", 200, "0123456789", ""},
                                         RangeCase{"no_range_in_the_set", "bytes=", 200, "0123456789", ""},
                                         RangeCase{"reversed", "bytes=5-2", 200, "0123456789", ""}),
                         test_support::case_name);

// A file of `size` bytes where byte i is the letter 'a' + i % 26.
std::string letters(std::size_t size) {
    std::string text(size, 'a');
    for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + i % 26);
    return text;
}

TEST_F(AssetScheme, distant_ranges_come_as_multipart_byteranges) {
    const std::string content = letters(2000);
    test_support::write_file(cache / "media" / "long.txt", content);
    const auto response = get(asset_path(cache / "media" / "long.txt"), {{"range", "bytes=1000-1001, 0-1"}});
    EXPECT_EQ(response.status, 206);
    const std::string type = response.header("Content-Type");
    ASSERT_TRUE(type.starts_with("multipart/byteranges; boundary=")) << type;
    const std::string boundary = type.substr(type.find('=') + 1);
    const std::string body = body_of(response);
    EXPECT_EQ(body, "--" + boundary + "\r\nContent-Type: text/plain\r\nContent-Range: bytes 0-1/2000\r\n\r\nab\r\n" +
                        "--" + boundary +
                        "\r\nContent-Type: text/plain\r\nContent-Range: bytes 1000-1001/2000\r\n\r\nmn\r\n" + "--" +
                        boundary + "--\r\n");
    EXPECT_EQ(response.header("Content-Length"), std::to_string(body.size()));
}

// Range headers a remote page may send to make the answer many times the file.
struct HostileRange {
    std::string name;
    std::string range;
    int status;
};

class HostileRanges : public AssetScheme, public testing::WithParamInterface<HostileRange> {};

TEST_P(HostileRanges, never_answer_twice_the_file) {
    constexpr std::size_t size = 64 * 1024;
    test_support::write_file(cache / "media" / "big.bin", letters(size));
    const auto response = get(asset_path(cache / "media" / "big.bin"), {{"Range", GetParam().range}});
    EXPECT_EQ(response.status, GetParam().status);
    EXPECT_LT(response.body.size(), 2 * size);
    EXPECT_EQ(response.header("Content-Length"), std::to_string(response.body.size()));
}

std::string repeated(const std::string& range, std::size_t times) {
    std::string header = "bytes=" + range;
    for (std::size_t i = 1; i < times; ++i) header += "," + range;
    return header;
}

// "bytes=0-0,1000-1000,2000-2000,...": `count` distant one-byte ranges.
std::string distant_bytes(std::size_t count) {
    std::string header = "bytes=0-0";
    for (std::size_t i = 1; i < count; ++i) header += "," + std::to_string(i * 1000) + "-" + std::to_string(i * 1000);
    return header;
}

// "bytes=0-0,2-2,4-4,...": one-byte ranges with one-byte gaps below `end`.
std::string every_other_byte(std::size_t end) {
    std::string header = "bytes=0-0";
    for (std::size_t i = 2; i < end; i += 2) header += "," + std::to_string(i) + "-" + std::to_string(i);
    return header;
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileRanges,
                         testing::Values(HostileRange{"whole_file_again_and_again", repeated("0-", 500), 206},
                                         HostileRange{"last_bytes_again_and_again", repeated("-60000", 500), 206},
                                         HostileRange{"sixteen_distant_bytes", distant_bytes(16), 206},
                                         HostileRange{"seventeen_distant_bytes", distant_bytes(17), 200},
                                         HostileRange{"every_other_byte", every_other_byte(3000), 206}),
                         test_support::case_name);

TEST_F(AssetScheme, more_parts_than_allowed_get_the_whole_file) {
    test_support::write_file(cache / "media" / "big.bin", letters(64 * 1024));
    const auto response = get(asset_path(cache / "media" / "big.bin"), {{"Range", distant_bytes(17)}});
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.header("Content-Range"), "");
    EXPECT_EQ(body_of(response), letters(64 * 1024));
}

TEST_F(AssetScheme, a_large_file_is_streamed_in_pieces) {
    constexpr std::size_t size = 1024 * 1024 + 7;
    test_support::write_file(cache / "media" / "large.bin", letters(size));
    const auto response = get(asset_path(cache / "media" / "large.bin"));
    EXPECT_EQ(response.body.size(), size);
    std::size_t pieces = 0, largest = 0, total = 0;
    auto streamed = response.body.stream([&](std::string_view piece) {
        ++pieces;
        largest = std::max(largest, piece.size());
        total += piece.size();
        return AssetBody::Sink::More;
    });
    ASSERT_TRUE(streamed.has_value()) << streamed.error().message;
    EXPECT_EQ(total, size);
    EXPECT_GT(pieces, 1u);
    EXPECT_LE(largest, 64u * 1024);
}

TEST_F(AssetScheme, a_file_that_shrinks_after_the_answer_fails_the_stream) {
    test_support::write_file(cache / "media" / "shrinking.bin", letters(1000));
    const auto response = get(asset_path(cache / "media" / "shrinking.bin"));
    std::filesystem::resize_file(cache / "media" / "shrinking.bin", 10);
    EXPECT_EQ(body_of(response), "<the file shrank while it was sent>");
}

TEST_F(AssetScheme, a_fifo_in_the_scope_is_not_waited_on) {
    test_support::FifoWithPartner fifo(cache / "media" / "pipe.mp4", test_support::FifoWithPartner::Partner::Writer);
    EXPECT_EQ(get(asset_path(fifo.path())).status, 404);
}

TEST_F(AssetScheme, an_empty_file_is_served_whole_and_has_no_range) {
    test_support::write_file(cache / "empty.bin", "");
    EXPECT_EQ(get(asset_path(cache / "empty.bin")).status, 200);
    EXPECT_EQ(get(asset_path(cache / "empty.bin"), {{"Range", "bytes=0-"}}).status, 416);
}

TEST(PercentDecode, turns_escapes_into_bytes) {
    EXPECT_EQ(percent_decode("%2Fa%20b%e4"), std::string("/a b\xe4"));
    EXPECT_EQ(percent_decode("plain"), "plain");
    EXPECT_EQ(percent_decode("%4"), std::nullopt);
    EXPECT_EQ(percent_decode("%g0"), std::nullopt);
}

}  // namespace
}  // namespace shell
