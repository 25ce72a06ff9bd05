#include "shell/asset_protocol.hpp"

#include <gtest/gtest.h>

#include "support/case_name.hpp"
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
    EXPECT_EQ(response.body, "0123456789");
    EXPECT_EQ(response.header("content-type"), "video/mp4");
    EXPECT_EQ(response.header("Content-Length"), "10");
    EXPECT_EQ(response.header("Accept-Ranges"), "bytes");
}

TEST_F(AssetScheme, decodes_percent_escapes_in_names) {
    EXPECT_EQ(get(asset_path(cache / "media" / "name with space.txt")).body, "spaced");
    // Paths written with plain slashes reach the same file.
    EXPECT_EQ(get((cache / "media" / "clip.mp4").native()).body, "0123456789");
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
}

INSTANTIATE_TEST_SUITE_P(Cases, AssetRefusals,
                         testing::Values(Refusal{"outside_the_scope", "/%2Fetc%2Fpasswd", 403},
                                         Refusal{"parent_name", "/<cache>%2F..%2F..%2Foutside.txt", 403},
                                         Refusal{"parent_name_unencoded", "/<cache>/../../outside.txt", 403},
                                         Refusal{"hidden_name", "/<cache>%2F.hidden.txt", 403},
                                         Refusal{"missing_file", "/<cache>%2Fmedia%2Fgone.mp4", 404},
                                         Refusal{"folder", "/<cache>%2Fmedia", 404},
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
    EXPECT_EQ(response.body, c.body);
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
                                         RangeCase{"start_past_the_file", "bytes=10-", 416, "", "bytes */10"},
                                         RangeCase{"not_bytes", "items=0-3", 200, "0123456789", ""},
                                         RangeCase{"malformed", "bytes=abc", 200, "0123456789", ""},
                                         RangeCase{"reversed", "bytes=5-2", 200, "0123456789", ""}),
                         test_support::case_name);

TEST_F(AssetScheme, several_ranges_come_as_multipart_byteranges) {
    const auto response = get(asset_path(cache / "media" / "clip.mp4"), {{"range", "bytes=0-1, 8-"}});
    EXPECT_EQ(response.status, 206);
    const std::string type = response.header("Content-Type");
    ASSERT_TRUE(type.starts_with("multipart/byteranges; boundary=")) << type;
    const std::string boundary = type.substr(type.find('=') + 1);
    EXPECT_EQ(response.body, "--" + boundary +
                                 "\r\nContent-Type: video/mp4\r\nContent-Range: bytes 0-1/10\r\n\r\n01\r\n" + "--" +
                                 boundary + "\r\nContent-Type: video/mp4\r\nContent-Range: bytes 8-9/10\r\n\r\n89\r\n" +
                                 "--" + boundary + "--\r\n");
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
