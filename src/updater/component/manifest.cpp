/*
 * Turns a release manifest, as JSON text or already parsed, into a Release for one target
 * platform. The text form parses strictly and hands over to the JSON form, which reads version,
 * notes and date from the top level, then the bundle's address and signature from the top level or
 * the target's platform entry. Reading stops at the first bad field, and its error names that
 * field by its path. Signatures are only parsed here, not checked against a bundle.
 */
#include "updater/component/manifest.hpp"

#include <optional>

#include "updater/component/minisign.hpp"
#include "updater/component/url.hpp"
#include "updater/component/version.hpp"

namespace updater::component {

namespace {

using base::Json;

std::string in_quotes(std::string_view text) { return "\"" + std::string(text) + "\""; }

// Builds only the error half of a result, so functions with different value types can all return
// it directly.
std::unexpected<std::string> field_error(const std::string& path, std::string_view why) {
    return std::unexpected("the manifest's " + path + " " + std::string(why));
}

// The string member `key` of `object` at `path`; none when it is missing or null and
// `optional` allows that.
enum class Presence { Required, Optional };

// The outer layer holds the error and the inner one absence, so a caller must test both for an
// optional member. With Presence::Required a success always holds a string, which is why such
// callers dereference twice without a second test. An empty string counts as present.
std::expected<std::optional<std::string>, std::string> string_member(const Json& object, std::string_view key,
                                                                     const std::string& path, Presence presence) {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) {
        if (presence == Presence::Optional) return std::nullopt;
        return field_error(path, "is missing");
    }
    if (!found->is_string()) return field_error(path, "is not a string");
    return found->get<std::string>();
}

// An empty parent means the top level: "" and "url" give "url", while "platforms" and "url" would
// give "platforms.url".
std::string member_path(std::string_view parent, std::string_view key) {
    return parent.empty() ? std::string(key) : std::string(parent) + "." + std::string(key);
}

// The bundle's address and signature, from the top level or from a platform's entry.
std::expected<void, std::string> read_bundle(const Json& object, std::string_view parent, Release& release) {
    const std::string url_path = member_path(parent, "url");
    const auto url = string_member(object, "url", url_path, Presence::Required);
    if (!url) return std::unexpected(url.error());
    const auto parsed = parse_url(**url);
    if (!parsed) return field_error(url_path, "is not a download address: " + parsed.error());
    // Keeps the text that the parser returns, not the manifest's own string.
    release.download_url = parsed->text;

    const std::string signature_path = member_path(parent, "signature");
    const auto signature = string_member(object, "signature", signature_path, Presence::Required);
    if (!signature) return std::unexpected(signature.error());
    // The parsed signature is dropped; the release carries the text.
    if (const auto read = parse_minisign_signature(**signature); !read) {
        return field_error(signature_path, "is not a minisign signature: " + read.error());
    }
    release.signature = std::move(**signature);
    return {};
}

}  // namespace

std::expected<Release, std::string> parse_release_manifest(const Json& manifest, std::string_view target) {
    if (!manifest.is_object()) return std::unexpected(std::string("the manifest is not a JSON object"));
    Release release;

    const auto version = string_member(manifest, "version", "version", Presence::Required);
    if (!version) return std::unexpected(version.error());
    if (const auto parsed = parse_release_version(**version); !parsed) {
        return field_error("version", in_quotes(**version) + " is not a semantic version: " + parsed.error());
    }
    release.version = std::move(**version);

    auto notes = string_member(manifest, "notes", "notes", Presence::Optional);
    if (!notes) return std::unexpected(notes.error());
    release.notes = std::move(*notes);

    const auto date = string_member(manifest, "pub_date", "pub_date", Presence::Optional);
    if (!date) return std::unexpected(date.error());
    // The test above ruled out an error; this one asks whether a date was given at all. Without
    // one, release.date keeps its default.
    if (*date) {
        auto parsed = parse_rfc3339(**date);
        if (!parsed) return field_error("pub_date", in_quotes(**date) + " is not an RFC 3339 date: " + parsed.error());
        release.date = *parsed;
    }

    const auto platforms = manifest.find("platforms");
    // Only a missing key selects the top-level form. A null "platforms" is refused below, and when
    // the object is there, a top-level url or signature is ignored, even if the target has no
    // entry.
    if (platforms == manifest.end()) {
        if (auto bundle = read_bundle(manifest, "", release); !bundle) return std::unexpected(bundle.error());
        return release;
    }
    if (!platforms->is_object()) return field_error("platforms", "is not an object");
    const std::string entry_path = "platforms." + in_quotes(target);
    const auto entry = platforms->find(target);
    if (entry == platforms->end()) return field_error(entry_path, "is missing: no release for this platform");
    if (!entry->is_object()) return field_error(entry_path, "is not an object");
    if (auto bundle = read_bundle(*entry, entry_path, release); !bundle) return std::unexpected(bundle.error());
    return release;
}

std::expected<Release, std::string> parse_release_manifest_text(std::string_view text, std::string_view target) {
    const auto manifest = base::parse_json_strict(text);
    if (!manifest) return std::unexpected("the manifest is not valid JSON: " + manifest.error());
    return parse_release_manifest(*manifest, target);
}

}  // namespace updater::component
