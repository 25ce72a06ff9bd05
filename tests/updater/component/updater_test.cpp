// The check of endpoints and the download of a release, against a loopback HTTP server
// and real minisign signatures.

#include <gtest/gtest.h>


#include "fixtures.hpp"
#include "loopback_http.hpp"
#include "support/case_name.hpp"
#include "updater/component/updater.hpp"

namespace updater_test {
namespace {

using namespace std::chrono_literals;
using base::Json;
using updater::component::DownloadLimits;
using updater::component::InsecureTransport;
using updater::component::Release;
using updater::component::UpdaterBuilder;
using updater::component::UpdaterSettings;

// Response bodies are strings, so the bundle is copied byte by byte; zero bytes survive, because
// the length comes from the range.
std::string text_of(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// The result is dereferenced unchecked, so the text must be a valid semantic version.
base::SemVer semver(std::string_view text) { return *base::parse_semver(text); }

// The shared signed bundle under shorter names, made when the first test needs it.
class UpdaterComponent : public ::testing::Test {
protected:
    // These refer to data shared between tests and are const; a test that needs other bytes or
    // another signature makes its own.
    const SigningKey& release_key = signed_bundle().release_key;
    const std::vector<std::uint8_t>& bundle = signed_bundle().bundle;
    const std::string& signature = signed_bundle().prehashed;
    const std::string& legacy_signature = signed_bundle().legacy;
    const std::string& other_signature = signed_bundle().by_other_key;

    // The url leads back to this fixture's own server and the signature is the prehashed one for
    // the shared bundle, so the release can really be downloaded. The default 1.5.0 is above the
    // 1.4.0 that check() takes as the running version.
    Json manifest(const std::string& version = "1.5.0") const {
        return Json{{"version", version},
                    {"notes", "Faster start"},
                    {"pub_date", "2025-03-04T05:06:07Z"},
                    {"url", server.url("/bundle")},
                    {"signature", signature}};
    }

    // The default path is the one endpoint that settings() names, so a plain check() finds
    // whatever was served here.
    void serve_manifest(const Json& body, const std::string& path = "/stable.json") {
        server.serve(path, HttpResponse::ok(base::to_json_compact(body)));
    }

    // The loopback server speaks plain HTTP, so insecure transport is allowed unless a test is
    // about refusing it.
    UpdaterSettings settings(InsecureTransport transport = InsecureTransport::Allowed) const {
        return UpdaterSettings{release_key.pubkey, {*updater::component::parse_url(server.url("/stable.json"))}, transport};
    }

    // The result has two levels: an error when the check failed, and an empty optional when it
    // succeeded but no release counts as an update. Tests have to look at both before using the
    // release.
    std::expected<std::optional<Release>, std::string> check(UpdaterBuilder builder) const {
        auto updater = builder.build();
        // The prefix keeps a failure to build apart from a failure of the check itself.
        if (!updater) return std::unexpected("build: " + updater.error());
        return updater->check();
    }

    std::expected<std::optional<Release>, std::string> check(std::string_view current = "1.4.0") const {
        return check(UpdaterBuilder(settings(), semver(current)));
    }

    // The release record a check of the served manifest gives.
    Release found_release() const {
        auto found = check();
        // gtest's ASSERT macros need a function returning void, so a missing release is raised as
        // an exception, which ends the calling test as a failure.
        if (!found || !*found) throw std::runtime_error("the check found no release");
        return **found;
    }

    // The server belongs to the fixture object, which gtest makes anew for each test, so the
    // served paths and the log of requests start fresh.
    LoopbackHttp server;
};

TEST_F(UpdaterComponent, a_check_finds_a_newer_release_with_the_settings_key_and_transport_rule) {
    serve_manifest(manifest());
    const auto found = check();
    ASSERT_TRUE(found.has_value()) << found.error();
    ASSERT_TRUE(found->has_value());
    const Release& release = **found;
    EXPECT_EQ(release.version, "1.5.0");
    EXPECT_EQ(release.notes, "Faster start");
    EXPECT_EQ(release.download_url, server.url("/bundle"));
    EXPECT_EQ(release.signature, signature);
    // The key and the transport rule come from the settings, not from the manifest. The release
    // carries them along, so a later download can apply them without the updater.
    EXPECT_EQ(release.pubkey, release_key.pubkey);
    EXPECT_EQ(release.transport, InsecureTransport::Allowed);
    EXPECT_FALSE(release.timeout.has_value());
    // The log shows that a check fetches the manifest alone and leaves the bundle for the
    // download.
    EXPECT_EQ(server.requested(), std::vector<std::string>{"/stable.json"});
}

TEST_F(UpdaterComponent, only_a_release_above_the_running_version_counts_without_a_comparator) {
    serve_manifest(manifest("1.5.0"));
    const struct {
        std::string_view current;
        // Precedence follows semantic versioning: 1.5.0-rc.1 comes before 1.5.0, so the release is
        // an update, while build metadata does not count, so 1.5.0+build.7 equals 1.5.0 and gives
        // none.
        bool update;
    } cases[] = {{"1.4.9", true}, {"1.5.0-rc.1", true}, {"1.5.0", false}, {"1.5.0+build.7", false}, {"1.6.0", false}};
    for (const auto& [current, update] : cases) {
        const auto found = check(current);
        ASSERT_TRUE(found.has_value()) << found.error();
        EXPECT_EQ(found->has_value(), update) << current;
    }
}

TEST_F(UpdaterComponent, a_comparator_decides_instead_and_is_given_the_running_version_and_the_release) {
    // The release 1.0.0 is below the running 2.0.0, so the default rule would find no update; only
    // the comparator's answer can make one appear.
    serve_manifest(manifest("1.0.0"));
    // Optionals show whether the comparator ran at all: they stay empty if it was never called.
    // The lambda captures them by reference, so the check has to finish while they are in scope,
    // as it does here.
    std::optional<std::string> seen_current;
    std::optional<std::string> seen_version;
    UpdaterBuilder builder(settings(), semver("2.0.0"));
    builder.version_comparator([&](const base::SemVer& current, const Release& release) {
        seen_current = base::to_string(current);
        seen_version = release.version;
        return true;
    });
    const auto found = check(std::move(builder));
    ASSERT_TRUE(found.has_value()) << found.error();
    EXPECT_TRUE(found->has_value());
    EXPECT_EQ(seen_current, "2.0.0");
    EXPECT_EQ(seen_version, "1.0.0");
}

TEST_F(UpdaterComponent, the_per_platform_manifest_gives_the_bundle_of_this_platform) {
    // The manifest below is keyed by this name, so the test holds only for a build whose target is
    // linux-x86_64.
    EXPECT_EQ(updater::component::current_target(), "linux-x86_64");
    // The darwin entry has both another url and another signature, so taking the wrong entry would
    // fail both comparisons below.
    serve_manifest(Json{{"version", "1.5.0"},
                        {"platforms",
                         {{"darwin-x86_64", {{"url", server.url("/mac")}, {"signature", other_signature}}},
                          {"linux-x86_64", {{"url", server.url("/bundle")}, {"signature", signature}}}}}});
    const Release release = found_release();
    EXPECT_EQ(release.download_url, server.url("/bundle"));
    EXPECT_EQ(release.signature, signature);
}

TEST_F(UpdaterComponent, plain_http_endpoints_are_refused_unless_the_settings_allow_them) {
    serve_manifest(manifest());
    // The entry leaves out the flag for insecure transport, so the refusal is also what the
    // settings do by default.
    const Json entry{{"endpoints", Json::array({server.url("/stable.json")})}, {"pubkey", release_key.pubkey}};
    const auto refused = updater::component::read_updater_settings(entry);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "the updater endpoint " + server.url("/stable.json") +
                                   " uses plain HTTP, which the updater settings do not allow");

    // The rule applies to endpoints handed to the builder as well, not just to those read from the
    // settings entry.
    UpdaterBuilder builder(settings(InsecureTransport::Refused), semver("1.4.0"));
    const auto endpoints = builder.endpoints({*updater::component::parse_url(server.url("/beta.json"))});
    ASSERT_FALSE(endpoints.has_value());
    EXPECT_NE(endpoints.error().find("uses plain HTTP"), std::string::npos);

    // Only the flag is added to a copy of the same entry, so it alone makes the difference between
    // refusal and acceptance.
    Json allowed = entry;
    allowed["dangerousInsecureTransportProtocol"] = true;
    const auto read = updater::component::read_updater_settings(allowed);
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(read->transport, InsecureTransport::Allowed);
    // The accepted settings are used for a real check, which shows that the flag reaches the
    // request. If the check failed, value() would throw and end the test.
    EXPECT_EQ(check(UpdaterBuilder(*read, semver("1.4.0"))).value()->version, "1.5.0");
}

TEST_F(UpdaterComponent, a_later_endpoint_serves_when_an_earlier_one_fails) {
    serve_manifest(manifest(), "/second.json");
    UpdaterBuilder builder(settings(), semver("1.4.0"));
    // The new list replaces the endpoint from the settings: /stable.json does not turn up in the
    // log of requests below.
    ASSERT_TRUE(builder
                    .endpoints({*updater::component::parse_url(server.url("/missing.json")),
                                *updater::component::parse_url(server.url("/second.json"))})
                    .has_value());
    const auto found = check(std::move(builder));
    ASSERT_TRUE(found.has_value()) << found.error();
    EXPECT_TRUE(found->has_value());
    // Both addresses are asked once and in the order given, so the order of the list is the order
    // of preference.
    EXPECT_EQ(server.requested(), (std::vector<std::string>{"/missing.json", "/second.json"}));
}

TEST_F(UpdaterComponent, building_needs_endpoints_a_usable_key_and_a_platform) {
    UpdaterBuilder builder(settings(), semver("1.4.0"));
    // A refused empty list leaves the builder as it was: the endpoint from the settings is still
    // there, and the build on the next line succeeds.
    EXPECT_EQ(builder.endpoints({}).error(), "the endpoint list is empty");
    EXPECT_TRUE(builder.build().has_value());

    UpdaterSettings no_endpoints = settings();
    // Settings may be without endpoints when the builder is made; the lack is reported only by
    // build().
    no_endpoints.endpoints.clear();
    EXPECT_EQ(UpdaterBuilder(no_endpoints, semver("1.4.0")).build().error(), "no updater endpoints are set");

    UpdaterSettings bad_key = settings();
    // This is valid base64 for two bytes without a newline, so it counts as one line where a key
    // file has two. The error shows that build() reads the key before any request is made.
    bad_key.pubkey = "RWQ=";
    EXPECT_EQ(UpdaterBuilder(bad_key, semver("1.4.0")).build().error(),
              "the updater's public key is not usable: the public key has 1 lines, expected 2");
}

// The limit on a request in the cases about a time-out, short so that they end soon.
constexpr std::chrono::milliseconds short_limit = 300ms;

struct CheckFailure {
    std::string name;
    HttpResponse response;
    std::string error;  // after "<endpoint>: "
    // The limit on the manifest request. Only a case about a time-out sets a short one:
    // the others keep the limit a check has unless told, far beyond what their answers
    // take even on a loaded machine (a megabyte of header lines under ThreadSanitizer
    // took longer than 300 ms), so that they end with their own error.
    std::chrono::milliseconds timeout = updater::component::default_check_timeout;
};

// A manifest answer whose header carries `lines` as well.
HttpResponse with_header_lines(std::string lines) {
    // The body is an object without a version, so if the header limit did not stop the answer, the
    // case would end with a manifest error instead. The lines must bring their own "\r\n".
    HttpResponse response = HttpResponse::ok("{}");
    response.extra_headers = std::move(lines);
    return response;
}

// With 1,000 lines of 100 letters, each line takes 111 bytes plus the digits of its number,
// 113,890 bytes in all. That is just past the limit of 102,400 bytes, although no single line
// comes near it.
std::string many_header_lines(std::size_t count, std::size_t length) {
    std::string lines;
    for (std::size_t i = 0; i < count; ++i) lines += "X-Line-" + std::to_string(i) + ": " + std::string(length, 'h') + "\r\n";
    return lines;
}

class CheckFailures : public UpdaterComponent, public ::testing::WithParamInterface<CheckFailure> {};

TEST_P(CheckFailures, are_errors_after_the_endpoint_address) {
    server.serve("/stable.json", GetParam().response);
    const auto found = check(UpdaterBuilder(settings(), semver("1.4.0")).timeout(GetParam().timeout));
    ASSERT_FALSE(found.has_value());
    const std::string prefix = server.url("/stable.json") + ": ";
    // With several endpoints a bare message would not tell which one failed, so the address has to
    // come first.
    ASSERT_TRUE(found.error().starts_with(prefix)) << found.error();
    EXPECT_NE(found.error().find(GetParam().error), std::string::npos) << found.error();
}

// The 404 answer has "{}" as its body, yet the status is what gets reported. The two megabytes of
// spaces must fail by size and not as bad JSON, so the limit comes before parsing. The header
// cases reach the limit in two ways: one huge line, and many short lines that add up.
INSTANTIATE_TEST_SUITE_P(
    Cases, CheckFailures,
    ::testing::Values(
        CheckFailure{"not_found", HttpResponse::with_status(404, "{}"), "the server answered with HTTP status 404"},
        CheckFailure{"server_error_without_body", HttpResponse::with_status(500), "the server answered with HTTP status 500"},
        CheckFailure{"not_json", HttpResponse::ok("<html>"), "the manifest is not valid JSON: "},
        CheckFailure{"not_a_manifest", HttpResponse::ok(R"({"version":"1.5.0"})"), "the manifest's url is missing"},
        CheckFailure{"larger_than_a_manifest", HttpResponse::ok(std::string(2 * 1024 * 1024, ' ')),
                     "the manifest is larger than 1048576 bytes"},
        CheckFailure{"server_that_never_answers", HttpResponse::silent(), "timed out", short_limit},
        CheckFailure{"header_line_of_a_megabyte", with_header_lines("X-Big: " + std::string(1'000'000, 'h') + "\r\n"),
                     "the response header is larger than 102400 bytes"},
        CheckFailure{"a_megabyte_of_header_lines", with_header_lines(many_header_lines(10'000, 100)),
                     "the response header is larger than 102400 bytes"},
        CheckFailure{"header_lines_just_past_the_limit", with_header_lines(many_header_lines(1'000, 100)),
                     "the response header is larger than 102400 bytes"}),
    test_support::case_name);

// Downloads of a release found by a check.
class Download : public UpdaterComponent {
protected:
    // Each download test starts with a manifest and a bundle that fit together. A test that needs
    // another answer serves "/bundle" again, which replaces this one.
    void SetUp() override {
        serve_manifest(manifest());
        server.serve("/bundle", HttpResponse::ok(text_of(bundle)));
    }

    // The callbacks only add to this record. A test that passes the same one to two downloads has
    // to read it between them, or the numbers of both run together.
    struct Progress {
        std::vector<std::size_t> chunks;
        std::vector<std::optional<std::uint64_t>> totals;
        int finished = 0;
        // Taken at the moment the finish is reported; if it differs from the final number of
        // chunks, a chunk was reported after the finish.
        std::size_t chunks_before_finish = 0;
    };

    std::expected<std::vector<std::uint8_t>, std::string> download(const Release& release, Progress& progress,
                                                                   DownloadLimits limits = {}) {
        // The qualified name is needed: inside the class, a bare download would find this member
        // function and not the component's.
        return updater::component::download(
            release,
            [&](std::size_t length, std::optional<std::uint64_t> total) {
                progress.chunks.push_back(length);
                progress.totals.push_back(total);
            },
            [&] {
                ++progress.finished;
                progress.chunks_before_finish = progress.chunks.size();
            },
            limits);
    }
};

TEST_F(Download, streams_the_bundle_reports_each_chunk_with_the_content_length_and_verifies_it) {
    Progress progress;
    const auto bytes = download(found_release(), progress);
    ASSERT_TRUE(bytes.has_value()) << bytes.error();
    EXPECT_EQ(*bytes, bundle);
    // Chunk lengths are sizes of single pieces, not running totals, so their sum has to be the
    // size of the bundle.
    std::size_t received = 0;
    for (std::size_t length : progress.chunks) received += length;
    EXPECT_EQ(received, bundle.size());
    EXPECT_FALSE(progress.chunks.empty());
    for (const auto& total : progress.totals) EXPECT_EQ(total, bundle.size());
    EXPECT_EQ(progress.finished, 1);
    EXPECT_EQ(progress.chunks_before_finish, progress.chunks.size());
}

// The component keeps a bundle in one block sized from the announced length and hashes
// it in pieces while the rest arrives; a bundle of many pieces must come out whole and in
// order.
TEST_F(Download, a_bundle_of_many_megabytes_arrives_whole_and_a_changed_byte_in_its_middle_fails) {
    // That is 9,449,529 bytes, no whole number of megabytes, so the last piece is a partial one.
    std::vector<std::uint8_t> large = random_bytes(9 * 1024 * 1024 + 12'345);
    Release release = found_release();
    // The release found by the check still has the signature of the small shared bundle, so it
    // needs one for these bytes.
    release.signature = sign_bytes(release_key, signed_bundle().dir.path(), large);
    server.serve("/bundle", HttpResponse::ok(text_of(large)));
    Progress progress;
    const auto bytes = download(release, progress);
    ASSERT_TRUE(bytes.has_value()) << bytes.error();
    // Comparing inside EXPECT_TRUE keeps gtest from printing megabytes of bytes when the two
    // differ.
    EXPECT_TRUE(*bytes == large);

    // The signature stays that of the unchanged bytes. The flipped bit lies beyond the first five
    // megabytes, so a hash that covered only the beginning would miss it.
    large[5 * 1024 * 1024 + 7] ^= 0x04;
    server.serve("/bundle", HttpResponse::ok(text_of(large)));
    const auto changed = download(release, progress);
    ASSERT_FALSE(changed.has_value());
    EXPECT_EQ(changed.error(), "the signature does not match the bundle");
}

TEST_F(Download, a_response_without_a_length_reports_no_total) {
    server.serve("/bundle", HttpResponse::ok(text_of(bundle)).without_length());
    Progress progress;
    const auto bytes = download(found_release(), progress);
    ASSERT_TRUE(bytes.has_value()) << bytes.error();
    // The total must be empty and not zero, so that a progress display can tell an unknown length
    // from an empty bundle.
    for (const auto& total : progress.totals) EXPECT_FALSE(total.has_value());
}

// Without an announced length the block grows as the bundle arrives; it must come out
// whole, also when it grows many times over.
TEST_F(Download, a_chunked_response_of_many_megabytes_arrives_whole_and_reports_no_total) {
    // About 22 megabytes, so that a block with no known final size has to grow repeatedly.
    const std::vector<std::uint8_t> large = random_bytes(21 * 1024 * 1024 + 4'321, 11);
    Release release = found_release();
    release.signature = sign_bytes(release_key, signed_bundle().dir.path(), large);
    server.serve("/bundle", HttpResponse::ok(text_of(large)).in_chunks());
    Progress progress;
    const auto bytes = download(release, progress);
    ASSERT_TRUE(bytes.has_value()) << bytes.error();
    EXPECT_TRUE(*bytes == large);
    for (const auto& total : progress.totals) EXPECT_FALSE(total.has_value());
    EXPECT_EQ(progress.finished, 1);
}

// The transport ends the body at the announced length: what the server sends beyond it
// is not the bundle, and the signature decides over what was announced.
TEST_F(Download, a_server_that_announces_less_than_it_sends_gives_the_announced_bytes) {
    const std::vector<std::uint8_t> sent = random_bytes(3 * 1024 * 1024 + 99, 12);
    // The server sends 3,145,827 bytes but announces the first 1,048,593. Only that beginning is
    // signed, so the download succeeds only if it stops exactly there.
    const std::vector<std::uint8_t> announced(sent.begin(), sent.begin() + 1024 * 1024 + 17);
    Release release = found_release();
    release.signature = sign_bytes(release_key, signed_bundle().dir.path(), announced);
    server.serve("/bundle", HttpResponse::ok(text_of(sent)).announcing(announced.size()));
    Progress progress;
    const auto bytes = download(release, progress);
    ASSERT_TRUE(bytes.has_value()) << bytes.error();
    EXPECT_TRUE(*bytes == announced);
    for (const auto& total : progress.totals) EXPECT_EQ(total, announced.size());

    // This is the reverse check: the signature now covers all the bytes sent, but the download
    // still ends at the announced length, so it must fail. The totals were read above because this
    // run adds to the same record.
    release.signature = sign_bytes(release_key, signed_bundle().dir.path(), sent);
    const auto whole_signed = download(release, progress);
    ASSERT_FALSE(whole_signed.has_value());
    EXPECT_EQ(whole_signed.error(), "the signature does not match the bundle");
}

TEST_F(Download, a_server_that_announces_more_than_it_sends_fails_and_keeps_nothing) {
    const std::vector<std::uint8_t> sent = random_bytes(2 * 1024 * 1024 + 5, 13);
    Release release = found_release();
    release.signature = sign_bytes(release_key, signed_bundle().dir.path(), sent);
    // The server sends 2,097,157 bytes and announces three times as many, so the transfer ends
    // with twice the sent size, 4,194,314 bytes, outstanding.
    server.serve("/bundle", HttpResponse::ok(text_of(sent)).announcing(sent.size() * 3));
    Progress progress;
    const auto bytes = download(release, progress);
    ASSERT_FALSE(bytes.has_value());
    EXPECT_NE(bytes.error().find(std::to_string(sent.size() * 2) + " bytes remaining"), std::string::npos)
        << bytes.error();
    for (const auto& total : progress.totals) EXPECT_EQ(total, sent.size() * 3);
    // The signature fits the bytes that were sent, so the short body itself is the failure, and
    // the finish must not be reported for it.
    EXPECT_EQ(progress.finished, 0);
}

TEST_F(Download, a_legacy_signature_verifies_and_a_redirect_is_followed) {
    // The redirect gives a path without a host, which is resolved against the address that was
    // asked.
    server.serve("/moved", HttpResponse::redirect("/bundle"));
    Release release = found_release();
    release.signature = legacy_signature;
    release.download_url = server.url("/moved");
    Progress progress;
    const auto bytes = download(release, progress);
    ASSERT_TRUE(bytes.has_value()) << bytes.error();
    EXPECT_EQ(*bytes, bundle);
}

TEST_F(Download, an_announced_length_over_the_limit_is_refused_before_any_chunk_is_reported) {
    Progress progress;
    // The limit is one byte below the size of the bundle. The announced length alone is enough to
    // refuse it, so no chunk may reach the callback.
    const auto bytes = download(found_release(), progress, DownloadLimits{.max_bytes = bundle.size() - 1});
    ASSERT_FALSE(bytes.has_value());
    EXPECT_EQ(bytes.error(), "the bundle is larger than " + std::to_string(bundle.size() - 1) + " bytes");
    EXPECT_TRUE(progress.chunks.empty());
}

struct DownloadFailure {
    // The name also becomes part of the test's name, which is why the cases are written with
    // underscores.
    std::string name;
    // Spoils the release or what the server sends for it.
    std::function<void(Release&, LoopbackHttp&)> spoil;
    std::string error;
    // Whether the download reached the server, and whether its body ended.
    bool requested = true;
    // A download can fail after its body ended: a changed byte shows only once the whole bundle is
    // there, so that case expects the finish to have been reported.
    bool finished = false;
    // The limit on the whole download. Only a case about a time-out sets a short one; the
    // others get one far beyond what their transfers take on a loaded machine, so that
    // they end with their own error and only a hang meets it.
    std::chrono::milliseconds timeout = 30s;
};

class DownloadFailures : public Download, public ::testing::WithParamInterface<DownloadFailure> {};

TEST_P(DownloadFailures, are_errors_and_keep_no_bytes) {
    Release release = found_release();
    // The time limit is set before spoil runs, and the release is found before that, so a spoiled
    // server cannot disturb the check.
    release.timeout = GetParam().timeout;
    GetParam().spoil(release, server);
    Progress progress;
    // The limit leaves room for the shared bundle but not for the 500,000 bytes that two of the
    // cases send.
    const auto bytes = download(release, progress, DownloadLimits{.max_bytes = 400'000});
    ASSERT_FALSE(bytes.has_value());
    EXPECT_NE(bytes.error().find(GetParam().error), std::string::npos) << bytes.error();
    const auto requested = server.requested();
    // The log also holds the request for the manifest, so only "/bundle" is counted. A count of
    // one also shows that a failed download is not tried again.
    EXPECT_EQ(std::count(requested.begin(), requested.end(), "/bundle"), GetParam().requested ? 1 : 0);
    EXPECT_EQ(progress.finished, GetParam().finished ? 1 : 0);
}

// Cases with requested set to false have to fail before the bundle is asked for: an unusable
// signature, another key's id and refused plain HTTP are all known from the release alone. The
// missing bundle is different: it does reach the server, but at "/gone", so "/bundle" is still not
// counted.
INSTANTIATE_TEST_SUITE_P(
    Cases, DownloadFailures,
    ::testing::Values(
        DownloadFailure{"one_byte_of_the_bundle_changed",
                        [](Release&, LoopbackHttp& server) {
                            std::string changed = text_of(signed_bundle().bundle);
                            changed[150'000] ^= 0x20;
                            server.serve("/bundle", HttpResponse::ok(changed));
                        },
                        "the signature does not match the bundle", true, true},
        DownloadFailure{"signature_of_another_key",
                        [](Release& release, LoopbackHttp&) { release.signature = signed_bundle().by_other_key; },
                        "the signature was made with key ", false},
        DownloadFailure{"truncated_signature",
                        [](Release& release, LoopbackHttp&) { release.signature.resize(release.signature.size() / 2); },
                        "the release's signature is not usable: ", false},
        DownloadFailure{"announced_length_over_the_limit",
                        [](Release&, LoopbackHttp& server) {
                            server.serve("/bundle", HttpResponse::ok(std::string(500'000, 'x')));
                        },
                        "the bundle is larger than 400000 bytes"},
        DownloadFailure{"unannounced_body_over_the_limit",
                        [](Release&, LoopbackHttp& server) {
                            // With no length to judge by, the limit can act only while the body
                            // arrives. The error is the same as for an announced length, and the
                            // finish is not reported.
                            server.serve("/bundle", HttpResponse::ok(std::string(500'000, 'x')).without_length());
                        },
                        "the bundle is larger than 400000 bytes"},
        DownloadFailure{"server_that_stalls_mid_body",
                        [](Release&, LoopbackHttp& server) {
                            // The server sends 100,000 bytes and then goes quiet, so the limit has
                            // to cover the whole transfer and not just the wait for the first
                            // answer. The short limit of 300 ms keeps the case quick.
                            server.serve("/bundle", HttpResponse::ok(text_of(signed_bundle().bundle)).stalling_after(100'000));
                        },
                        "timed out", true, false, short_limit},
        DownloadFailure{"missing_bundle",
                        [](Release& release, LoopbackHttp& server) { release.download_url = server.url("/gone"); },
                        "the server answered with HTTP status 404", false},
        DownloadFailure{"plain_http_without_the_settings_flag",
                        [](Release& release, LoopbackHttp&) {
                            // The url still begins with http, so the release's own transport rule
                            // is what refuses it, even though the check that found the release was
                            // allowed to use plain HTTP.
                            release.transport = InsecureTransport::Refused;
                        },
                        "uses plain HTTP, which the updater settings do not allow", false}),
    test_support::case_name);

}  // namespace
}  // namespace updater_test
