// Reading release manifests in both forms, and the error for each missing or malformed
// member.

#include <gtest/gtest.h>

#include "base/base64.hpp"
#include "support/case_name.hpp"
#include "updater/case_print.hpp"
#include "updater/component/manifest.hpp"

namespace updater_test {
namespace {

using base::Json;
using updater::component::parse_release_manifest;
using updater::component::parse_release_manifest_text;

// A signature file that reads well; whether it verifies does not matter here.
std::string signature_file() {
    // A minisign signature line is 74 bytes: a two-byte algorithm mark, an eight-byte key id and a
    // 64-byte Ed25519 signature. The filler byte 0x07 stands in the last two, so the line has the
    // right shape without belonging to a real key.
    std::string line(74, '\x07');
    line[0] = 'E';
    line[1] = 'D';
    // The file has four lines: a comment, the base64 of the 74 bytes, the trusted comment, and the
    // base64 of the 64-byte signature over it. The whole text is then base64-encoded once more,
    // because the manifest carries it as a single string.
    return base::base64_encode("untrusted comment: signature\n" + base::base64_encode(line) +
                               "\ntrusted comment: timestamp:1\n" + base::base64_encode(std::string(64, '\x09')) +
                               "\n");
}

// The url and signature sit at the top level here, with no platforms member. Most refusal cases
// start from this valid release and spoil one member, so the error they meet can come only from
// that member.
Json single_release() {
    return Json{{"version", "1.5.0"},
                {"url", "https://download.example/kelowyn-1.5.0.tar.gz"},
                {"signature", signature_file()},
                {"notes", "Faster start"},
                {"pub_date", "2025-03-04T05:06:07Z"}};
}

// The darwin entry's signature "x" is no minisign signature, so a successful read for linux-x86_64
// also shows that the entries of other platforms do not fail the manifest.
Json per_platform_release() {
    return Json{{"version", "v1.5.0"},
                {"notes", nullptr},
                {"platforms",
                 {{"darwin-aarch64", {{"url", "https://download.example/mac.tar.gz"}, {"signature", "x"}}},
                  {"linux-x86_64",
                   {{"url", "http://127.0.0.1:8080/linux.tar.gz"}, {"signature", signature_file()}}}}}};
}

TEST(ReleaseManifest, a_single_release_gives_every_member) {
    const auto release = parse_release_manifest(single_release(), "linux-x86_64");
    ASSERT_TRUE(release.has_value()) << release.error();
    EXPECT_EQ(release->version, "1.5.0");
    EXPECT_EQ(release->download_url, "https://download.example/kelowyn-1.5.0.tar.gz");
    EXPECT_EQ(release->signature, signature_file());
    EXPECT_EQ(release->notes, "Faster start");
    ASSERT_TRUE(release->date.has_value());
    // The text is not the RFC 3339 input repeated: the hour loses its leading zero, a whole second
    // gets ".0", and Z becomes an offset with seconds.
    EXPECT_EQ(updater::component::date_text(*release->date), "2025-03-04 5:06:07.0 +00:00:00");
    // The sample manifest sets no time limit, so the release must come out without one.
    EXPECT_FALSE(release->timeout.has_value());
}

TEST(ReleaseManifest, the_per_platform_form_gives_this_platforms_bundle_and_keeps_the_version_as_written) {
    const auto release = parse_release_manifest(per_platform_release(), "linux-x86_64");
    ASSERT_TRUE(release.has_value()) << release.error();
    // The leading "v" passes the semantic version check and stays in the text, so code that
    // compares versions has to cope with it.
    EXPECT_EQ(release->version, "v1.5.0");
    EXPECT_EQ(release->download_url, "http://127.0.0.1:8080/linux.tar.gz");
    // A null member counts as absent: notes is null and pub_date is left out, and both end as an
    // empty optional instead of an error.
    EXPECT_FALSE(release->notes.has_value());
    EXPECT_FALSE(release->date.has_value());
}

TEST(ReleaseManifest, text_must_be_one_strict_json_document) {
    EXPECT_TRUE(parse_release_manifest_text(base::to_json_compact(single_release()), "linux-x86_64").has_value());
    // These are no document at all, an object cut off, a repeated key and two documents in a row.
    // The repeated key has to fail, since otherwise the reader would have to choose between 1.5.0
    // and 1.6.0.
    for (const char* text : {"", "{", R"({"version":"1.5.0","version":"1.6.0"})", "{} {}"}) {
        const auto release = parse_release_manifest_text(text, "linux-x86_64");
        ASSERT_FALSE(release.has_value()) << text;
        // Only the fixed beginning is compared, because the detail after it differs from input to
        // input.
        EXPECT_TRUE(release.error().starts_with("the manifest is not valid JSON: ")) << release.error();
    }
}

struct ManifestRefusalCase {
    std::string name;
    Json manifest;
    std::string error;
};

// The manifest is taken by value, so the caller's sample is not touched. Indexing with a JSON
// pointer replaces a member or creates a missing one, which is how one case adds "/platforms" to a
// single release.
Json with(Json manifest, const Json::json_pointer& pointer, Json value) {
    manifest[pointer] = std::move(value);
    return manifest;
}

// This erases a top-level key only. Members nested under platforms are made missing by setting
// them to null through with().
Json without(Json manifest, const std::string& key) {
    manifest.erase(key);
    return manifest;
}

class ReleaseManifestRefusal : public ::testing::TestWithParam<ManifestRefusalCase> {};

TEST_P(ReleaseManifestRefusal, names_the_member_and_what_is_wrong) {
    const auto release = parse_release_manifest(GetParam().manifest, "linux-x86_64");
    ASSERT_FALSE(release.has_value());
    // The whole message is compared, not a part of it, so changing the wording of an error in the
    // parser means changing the case here too.
    EXPECT_EQ(release.error(), GetParam().error);
}

// Each step of the pointer names one level: platforms, then the target, then the member. The
// target must match the "linux-x86_64" that the test passes to the parser.
const Json::json_pointer linux_url("/platforms/linux-x86_64/url");
const Json::json_pointer linux_signature("/platforms/linux-x86_64/signature");

// Some cases fix which rule wins. A null version reads as missing, while the number 15 is of the
// wrong type. In platforms_not_an_object the top-level url and signature are still good, yet the
// malformed platforms member is what gets reported, so its presence selects the per-platform form.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReleaseManifestRefusal,
    ::testing::Values(
        ManifestRefusalCase{"not_an_object", Json::array({single_release()}), "the manifest is not a JSON object"},
        ManifestRefusalCase{"version_missing", without(single_release(), "version"), "the manifest's version is missing"},
        ManifestRefusalCase{"version_null", with(single_release(), Json::json_pointer("/version"), nullptr),
                    "the manifest's version is missing"},
        ManifestRefusalCase{"version_a_number", with(single_release(), Json::json_pointer("/version"), 15),
                    "the manifest's version is not a string"},
        ManifestRefusalCase{"version_not_semantic", with(single_release(), Json::json_pointer("/version"), "1.5"),
                    "the manifest's version \"1.5\" is not a semantic version: expected MAJOR.MINOR.PATCH"},
        ManifestRefusalCase{"notes_not_a_string", with(single_release(), Json::json_pointer("/notes"), Json::array()),
                    "the manifest's notes is not a string"},
        ManifestRefusalCase{"date_not_rfc3339", with(single_release(), Json::json_pointer("/pub_date"), "2025-03-04"),
                    "the manifest's pub_date \"2025-03-04\" is not an RFC 3339 date: expected \"T\" after the date "
                    "(YYYY-MM-DDTHH:MM:SS[.fraction] and Z or +HH:MM)"},
        ManifestRefusalCase{"url_missing", without(single_release(), "url"), "the manifest's url is missing"},
        ManifestRefusalCase{"url_not_an_address", with(single_release(), Json::json_pointer("/url"), "download here"),
                    "the manifest's url is not a download address: Bad scheme"},
        ManifestRefusalCase{"url_of_another_scheme", with(single_release(), Json::json_pointer("/url"), "file:///tmp/b.tar.gz"),
                    "the manifest's url is not a download address: the scheme \"file\" is neither https nor http"},
        ManifestRefusalCase{"signature_missing", without(single_release(), "signature"), "the manifest's signature is missing"},
        ManifestRefusalCase{"signature_not_minisign", with(single_release(), Json::json_pointer("/signature"), "c2ln"),
                    "the manifest's signature is not a minisign signature: the signature has 1 lines, expected 4"},
        ManifestRefusalCase{"platforms_not_an_object", with(single_release(), Json::json_pointer("/platforms"), "linux"),
                    "the manifest's platforms is not an object"},
        ManifestRefusalCase{"platform_missing", with(per_platform_release(), Json::json_pointer("/platforms"), Json::object()),
                    "the manifest's platforms.\"linux-x86_64\" is missing: no release for this platform"},
        ManifestRefusalCase{"platform_not_an_object", with(per_platform_release(), Json::json_pointer("/platforms/linux-x86_64"), 1),
                    "the manifest's platforms.\"linux-x86_64\" is not an object"},
        ManifestRefusalCase{"platform_url_missing", with(per_platform_release(), linux_url, nullptr),
                    "the manifest's platforms.\"linux-x86_64\".url is missing"},
        ManifestRefusalCase{"platform_signature_not_a_string", with(per_platform_release(), linux_signature, true),
                    "the manifest's platforms.\"linux-x86_64\".signature is not a string"}),
    test_support::case_name);

}  // namespace
}  // namespace updater_test
