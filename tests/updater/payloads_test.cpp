// The JSON forms of the update events and of the command replies: key order, and which
// absent values are null and which are left out.

#include "updater/payloads.hpp"

#include <gtest/gtest.h>

#include "support/case_name.hpp"
#include "updater/updater_fixture.hpp"

namespace updater_test {
namespace {

// One payload and the exact text it must serialise to. The payload is already a Json value here,
// so the to_json call under test runs while the case list is built, not in the test body. Names
// keep to letters, digits and underscores and differ within one suite, because GoogleTest refuses
// other characters and duplicates in generated test names.
struct JsonCase {
    std::string name;
    base::Json json;
    std::string text;
};

// Holds no state. The fixture exists so that the events and the replies, instantiated separately
// below, go through the same test body.
class PayloadJson : public ::testing::TestWithParam<JsonCase> {};

TEST_P(PayloadJson, is_written_compactly_with_keys_in_field_order) {
    // Compares text instead of Json values, so a moved key, an added space, or a null in place of
    // a missing key each fail the case.
    EXPECT_EQ(base::to_json_compact(GetParam().json), GetParam().text);
}

updater::UpdateAvailable candidate() {
    return updater::UpdateAvailable{"native-install-fresh-1-1", "install-fresh", "stable", "t", "1.6.0", "notes",
                                    std::nullopt};
}

// The text of candidate(), to be changed together with it. It is spliced into the replies below as
// a nested object, so it carries its own closing brace and no more.
const std::string kCandidateJson =
    R"({"requestId":"native-install-fresh-1-1","source":"install-fresh","channel":"stable","checkedAt":"t",)"
    R"("version":"1.6.0","body":"notes","date":null})";

// Every field has a different value, so two fields swapped in to_json would show up in the text.
// The initialisers follow the order of the keys in the expected text: message, channel, requestId,
// source, installRequestId, version.
updater::UpdateError error_with_every_key() {
    return updater::UpdateError{"m", "beta", "r", "s", "i", "1.5.0"};
}

// Absent values follow two rules here. A progress event without a total still writes "total":null,
// while an error drops each of its four optional keys and shrinks to message and channel. The
// large numbers guard the integer width: 5000000000 does not fit in 32 bits, and
// 18446744073709551615 is the largest unsigned 64-bit value, which would turn into -1 as a signed
// number and be rounded as a double.
INSTANTIATE_TEST_SUITE_P(
    Events, PayloadJson,
    ::testing::Values(
        JsonCase{"installing", updater::to_json(updater::UpdateInstalling{"i-1", "beta", "1.5.0"}),
                 R"({"installRequestId":"i-1","channel":"beta","version":"1.5.0"})"},
        JsonCase{"progress_without_total",
                 updater::to_json(updater::UpdateProgress{"i-1", "beta", "1.5.0", 4096, std::nullopt}),
                 R"({"installRequestId":"i-1","channel":"beta","version":"1.5.0","received":4096,"total":null})"},
        JsonCase{"progress_with_a_total_beyond_32_bits",
                 updater::to_json(updater::UpdateProgress{"i-1", "beta", "1.5.0", 5000000000, 18446744073709551615u}),
                 R"({"installRequestId":"i-1","channel":"beta","version":"1.5.0","received":5000000000,)"
                 R"("total":18446744073709551615})"},
        JsonCase{"ready", updater::to_json(updater::UpdateReady{"i-1", "stable", "1.5.0", "2024-06-10T06:13:20.123Z"}),
                 R"({"installRequestId":"i-1","channel":"stable","version":"1.5.0","readyAt":"2024-06-10T06:13:20.123Z"})"},
        JsonCase{"downloaded", updater::to_json(updater::UpdateDownloaded{"d-1", "stable", "1.5.0", "x"}),
                 R"({"downloadRequestId":"d-1","channel":"stable","version":"1.5.0","downloadedAt":"x"})"},
        JsonCase{"download_progress",
                 updater::to_json(updater::DownloadProgress{"d-1", "stable", "1.5.0", 0, std::nullopt}),
                 R"({"downloadRequestId":"d-1","channel":"stable","version":"1.5.0","received":0,"total":null})"},
        JsonCase{"error_leaves_absent_keys_out", updater::to_json(updater::UpdateError{"boom", "stable", {}, {}, {}, {}}),
                 R"({"message":"boom","channel":"stable"})"},
        JsonCase{"error_with_every_key", updater::to_json(error_with_every_key()),
                 R"({"message":"m","channel":"beta","requestId":"r","source":"s","installRequestId":"i","version":"1.5.0"})"}),
    test_support::case_name);

// Unlike the error event, a reply always keeps its update key: null for ready, downloaded and
// not-available, the whole candidate for version-changed. The install and download replies differ
// in the name of the id key, and the beta case shows that the channel comes from the id passed in.
// In the version-changed cases the adjacent literals are joined first, then kCandidateJson is
// appended, and the last "}" closes the outer object.
INSTANTIATE_TEST_SUITE_P(
    Replies, PayloadJson,
    ::testing::Values(
        JsonCase{"install_ready", updater::to_json(updater::InstallUpdateResult::ready(install_id("i-1"))),
                 R"({"status":"ready","installRequestId":"i-1","channel":"stable","expectedVersion":"1.5.0","update":null})"},
        JsonCase{"install_not_available",
                 updater::to_json(updater::InstallUpdateResult::not_available(install_id("i-1", "beta"))),
                 R"({"status":"not-available","installRequestId":"i-1","channel":"beta","expectedVersion":"1.5.0",)"
                 R"("update":null})"},
        JsonCase{"install_version_changed",
                 updater::to_json(updater::InstallUpdateResult::version_changed(install_id("i-1"), candidate())),
                 R"({"status":"version-changed","installRequestId":"i-1","channel":"stable","expectedVersion":"1.5.0",)"
                 R"("update":)" + kCandidateJson + "}"},
        JsonCase{"download_downloaded",
                 updater::to_json(updater::DownloadUpdateResult::downloaded(download_id("d-1"))),
                 R"({"status":"downloaded","downloadRequestId":"d-1","channel":"stable","expectedVersion":"1.5.0",)"
                 R"("update":null})"},
        JsonCase{"download_not_available",
                 updater::to_json(updater::DownloadUpdateResult::not_available(download_id("d-1"))),
                 R"({"status":"not-available","downloadRequestId":"d-1","channel":"stable","expectedVersion":"1.5.0",)"
                 R"("update":null})"},
        JsonCase{"download_version_changed",
                 updater::to_json(updater::DownloadUpdateResult::version_changed(download_id("d-1"), candidate())),
                 R"({"status":"version-changed","downloadRequestId":"d-1","channel":"stable",)"
                 R"("expectedVersion":"1.5.0","update":)" + kCandidateJson + "}"}),
    test_support::case_name);

}  // namespace
}  // namespace updater_test
