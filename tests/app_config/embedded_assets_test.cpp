/*
 * Compares the embedded asset table with the source files under web/ and tests the hash index that
 * finds its entries. The first tests read the directory at run time and expect the same paths,
 * bytes and script hashes from the table, so the embedded data must be regenerated whenever a page
 * changes. The index tests build tables of made-up paths with build_index, which lets them cover
 * sizes the real pages do not have. Those made-up assets hold bytes that cannot be decoded, so
 * they serve for find and for the failing lookup only.
 */
#include "app_config/app_context.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "app_config/asset_index_builder.hpp"

namespace {

namespace fs = std::filesystem;
using shell::EmbeddedAssetTable;
using app_config::web_ui_assets;

// Every file under web/, by its request path.
std::map<std::string, std::string> web_files() {
    // The map keeps the paths sorted, and the tests of listing order and hash order rely on that.
    std::map<std::string, std::string> files;
    // The directory is a macro supplied by the build.
    const fs::path root = KELO_WEB_DIR;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        // Binary mode keeps the bytes unchanged, which the byte-for-byte comparison needs.
        std::ifstream in(entry.path(), std::ios::binary);
        std::ostringstream content;
        content << in.rdbuf();
        // The path relative to the root gets a leading slash and forward slashes, so
        // assets/style.css under the root becomes "/assets/style.css".
        files["/" + entry.path().lexically_relative(root).generic_string()] = content.str();
    }
    return files;
}

// Computed here with OpenSSL, independently of the generator's libsodium.
std::string csp_script_hash(const std::string& content) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(content.data()), content.size(), digest);
    // 32 digest bytes encode to 44 characters, and EVP_EncodeBlock adds a terminating zero, so 45
    // of the 64 bytes are used. The returned length leaves out that zero.
    unsigned char encoded[64] = {};
    const int length = EVP_EncodeBlock(encoded, digest, sizeof digest);
    return "'sha256-" + std::string(reinterpret_cast<char*>(encoded), static_cast<std::size_t>(length)) + "'";
}

TEST(EmbeddedAssets, every_file_of_the_pages_decodes_to_its_source_byte_for_byte) {
    const auto table = web_ui_assets();
    const auto files = web_files();
    ASSERT_FALSE(files.empty());
    for (const auto& [path, content] : files) {
        auto decoded = table.lookup(path);
        ASSERT_TRUE(decoded.has_value()) << path;
        EXPECT_EQ(*decoded, content) << path;
    }
}

TEST(EmbeddedAssets, lists_exactly_the_files_of_the_pages_in_path_order_with_leading_slashes) {
    const auto table = web_ui_assets();
    std::vector<std::string> listed;
    for (const auto& asset : table.entries()) {
        EXPECT_TRUE(asset.path.starts_with("/")) << asset.path;
        // Compressed data can be slightly larger than a tiny or incompressible file, so up to 15
        // extra bytes are accepted.
        EXPECT_LT(asset.stored.size(), asset.size + 16) << asset.path;
        listed.emplace_back(asset.path);
    }
    std::vector<std::string> expected;
    for (const auto& [path, content] : web_files()) expected.push_back(path);
    EXPECT_EQ(listed, expected);
}

TEST(EmbeddedAssets, start_page_is_found_at_slash_index_html) {
    auto page = web_ui_assets().lookup("/index.html");
    ASSERT_TRUE(page.has_value());
    EXPECT_TRUE(page->starts_with("<!doctype html>"));
}

class EmbeddedAssetsMiss : public testing::TestWithParam<std::string> {};

// Paths are matched exactly, with no default page, case folding, query stripping or resolving of
// "..". Both lookup and find must miss.
TEST_P(EmbeddedAssetsMiss, a_path_that_is_not_exactly_an_entry_yields_nothing) {
    const auto table = web_ui_assets();
    EXPECT_FALSE(table.lookup(GetParam()).has_value());
    EXPECT_EQ(table.find(GetParam()), nullptr);
}

// The last case is the 11 characters of a real path plus a zero byte. The explicit length of 12
// keeps that byte in the string, so a comparison that stopped at the zero would wrongly find the
// page.
INSTANTIATE_TEST_SUITE_P(Cases, EmbeddedAssetsMiss,
                         testing::Values("index.html", "", "/", "//index.html", "/index.html/", "/index.htm",
                                         "/INDEX.html", "/index.html?window=notch", "/assets", "/assets/",
                                         "assets/style.css", "/assets/../index.html", "/missing.js",
                                         std::string("/index.html\0", 12)));

TEST(EmbeddedAssets, carries_one_sha256_hash_per_script_in_path_order) {
    std::vector<std::string> expected;
    for (const auto& [path, content] : web_files())
        if (path.ends_with(".js")) expected.push_back(csp_script_hash(content));
    ASSERT_FALSE(expected.empty());
    const auto table = web_ui_assets();
    const auto hashes = table.script_hashes_for_page("/index.html");
    EXPECT_EQ(std::vector<std::string>(hashes.begin(), hashes.end()), expected);
    // 8 characters for the opening quote and "sha256-", 44 of base64 and the closing quote make
    // 53.
    for (const auto& hash : hashes) EXPECT_EQ(hash.size(), 53u) << hash;
}

// The path argument does not select anything: even an image path gets the full list.
TEST(EmbeddedAssets, every_page_gets_the_hashes_of_all_scripts) {
    const auto table = web_ui_assets();
    const auto for_start = table.script_hashes_for_page("/index.html");
    const auto for_other = table.script_hashes_for_page("/logo.svg");
    EXPECT_TRUE(std::equal(for_start.begin(), for_start.end(), for_other.begin(), for_other.end()));
}

TEST(EmbeddedAssets, an_empty_table_finds_nothing) {
    const EmbeddedAssetTable table;
    EXPECT_TRUE(table.entries().empty());
    EXPECT_FALSE(table.lookup("/index.html").has_value());
    EXPECT_TRUE(table.script_hashes_for_page("/index.html").empty());
}

// A table of `count` synthetic paths, indexed as the generator indexes the real one.
struct SyntheticTable {
    std::vector<std::string> paths;
    std::vector<shell::EmbeddedAsset> assets;
    shell::asset_index::BuiltIndex index;
    // Put together from the members above, so keep this object alive and in place while a table
    // made from it is in use.
    shell::EmbeddedAssetParts parts{};

    explicit SyntheticTable(std::size_t count) {
        // Multiplying by 7919 spreads the numbers out, so text order differs from counting order
        // and the sort below has work to do.
        for (std::size_t i = 0; i < count; ++i) paths.push_back("/assets/chunk-" + std::to_string(i * 7919) + ".js");
        std::sort(paths.begin(), paths.end());
        // Taken after the sort, because sorting moves the strings and would leave earlier views
        // pointing at the wrong text.
        std::vector<std::string_view> views(paths.begin(), paths.end());
        auto built = shell::asset_index::build_index(views);
        if (!built) throw std::runtime_error("no index");
        index = std::move(*built);
        // The assets follow the same order as the paths given to build_index, so that a slot leads
        // to the asset with the matching path.
        for (const auto& path : paths) assets.push_back({path, "not brotli", 3});
        parts = {index.key, index.displacements, index.slots, assets, {}};
    }
};

class PerfectHash : public testing::TestWithParam<std::size_t> {};

// No two slots may be equal, which is looked for as equal neighbours in a sorted copy.
TEST_P(PerfectHash, gives_every_path_a_slot_of_its_own_and_finds_it_again) {
    SyntheticTable synthetic(GetParam());
    const EmbeddedAssetTable table(synthetic.parts);
    std::vector<std::uint32_t> seen = synthetic.index.slots;
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end());
    // One displacement for every five paths, rounded up, and at least one: 0 paths give 1, 5 give
    // 1, 6 give 2 and 133 give 27.
    EXPECT_EQ(synthetic.index.displacements.size(), std::max<std::size_t>(1, (GetParam() + 4) / 5));
    for (const auto& path : synthetic.paths) {
        const auto* found = table.find(path);
        ASSERT_NE(found, nullptr) << path;
        EXPECT_EQ(found->path, path);
    }
    // The generated numbers are multiples of 7919, so chunk-1 never exists, yet its hash may still
    // land on a used slot; find has to compare the path itself.
    EXPECT_EQ(table.find("/assets/chunk-1.js"), nullptr);
    EXPECT_EQ(table.find(""), nullptr);
}

// Covers the empty table and both sides of the step from one displacement to two, at 5 and 6.
INSTANTIATE_TEST_SUITE_P(Sizes, PerfectHash, testing::Values(0, 1, 2, 5, 6, 133, 1000));

TEST(PerfectHash, same_paths_always_give_the_same_index) {
    SyntheticTable a(133);
    SyntheticTable b(133);
    EXPECT_EQ(a.index.key, b.index.key);
    EXPECT_EQ(a.index.slots, b.index.slots);
}

// The path is in the table, so lookup gets as far as decoding. EXPECT_DEATH runs the call in a
// child process and matches the message on its standard error.
TEST(EmbeddedAssetsDeathTest, stored_bytes_that_do_not_decode_end_the_process) {
    SyntheticTable synthetic(3);
    const EmbeddedAssetTable table(synthetic.parts);
    EXPECT_DEATH((void)table.lookup(synthetic.paths[0]), "does not decode");
}

}  // namespace
