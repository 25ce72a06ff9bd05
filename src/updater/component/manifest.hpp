#pragma once
// The release manifest that an endpoint serves.
//
// Two forms are read. A single release for every platform:
//   {"version", "url", "signature", "notes", "pub_date"}
// and one release with a bundle per platform target:
//   {"version", "notes", "pub_date", "platforms": {"<target>": {"url", "signature"}}}
// "version", "url" and "signature" are required; "notes" and "pub_date" may be missing or
// null. Members not named here are ignored. The second form is the one with "platforms".

#include <expected>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "updater/component/release.hpp"

namespace updater::component {

// Reads the release for platform `target` from a parsed manifest. The record's version,
// notes, date, signature and download address are filled; its time-out, key and transport
// rule are left for the checker to set. The version must be a release version, the date
// RFC 3339, the address an http or https URL and the signature a minisign signature
// file in base64. The error names the member (as a path such as
// platforms."linux-x86_64".url) and what is wrong with it.
[[nodiscard]] std::expected<Release, std::string> parse_release_manifest(const base::Json& manifest,
                                                                         std::string_view target);

// The same for manifest text, which must be one strict JSON document.
[[nodiscard]] std::expected<Release, std::string> parse_release_manifest_text(std::string_view text,
                                                                              std::string_view target);

}  // namespace updater::component
