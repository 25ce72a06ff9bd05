// links: kelo_updater_component kelo_base
//
// Feeds arbitrary bytes to the release-manifest reader, as manifest text and as a
// publication date. Nothing may crash, and whatever the reader accepts must be what it
// promises: a release version, an http or https address that reads back to itself, a
// minisign signature, and a date within its ranges.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "updater/component/manifest.hpp"
#include "updater/component/minisign.hpp"
#include "updater/component/url.hpp"
#include "updater/component/version.hpp"

namespace {

using namespace updater::component;

void check_date(const PublicationDate& date) {
    if (date.month < 1 || date.month > 12 || date.day < 1 || date.day > 31 || date.hour > 23 || date.minute > 59 ||
        date.second > 59 || date.nanosecond > 999'999'999 || date.offset_seconds <= -86400 ||
        date.offset_seconds >= 86400) {
        std::abort();
    }
    (void)date_text(date);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    if (const auto date = parse_rfc3339(text)) check_date(*date);

    for (const std::string_view target : {"linux-x86_64", "darwin-aarch64"}) {
        const auto release = parse_release_manifest_text(text, target);
        if (!release) continue;
        if (!parse_release_version(release->version)) std::abort();
        const auto url = parse_url(release->download_url);
        if (!url || url->text != release->download_url) std::abort();
        if (!parse_minisign_signature(release->signature)) std::abort();
        if (release->date) check_date(*release->date);
    }
    return 0;
}
