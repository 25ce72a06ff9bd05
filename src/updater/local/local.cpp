#include "updater/local/local.hpp"

#include <system_error>

#include "base/error.hpp"
#include "base/files.hpp"
#include "base/text.hpp"
#include "updater/check.hpp"
#include "updater/component/manifest.hpp"
#include "updater/component/updater.hpp"
#include "updater/component/version.hpp"
#include "updater/plugin_check.hpp"

namespace updater::local {

namespace fs = std::filesystem;

namespace {

std::unexpected<std::string> local_refusal(std::string_view code) { return std::unexpected(std::string(code)); }

std::string system_text(const std::error_code& error) { return base::os_error_text(error.value()); }

bool is_folder(const fs::path& path) {
    std::error_code ignored;
    return fs::is_directory(path, ignored);
}

// Where the manifest of `from` lies, or none when `from` needs a parent and has none.
std::optional<fs::path> manifest_path_of(const fs::path& from) {
    if (is_folder(from)) return from / manifest_name;
    // A trailing separator names no component of its own: "<dir>/x.json/" has the
    // extension "json", and the folder above "<dir>/bundle.tar.gz/" is <dir>.
    const fs::path named = from.has_filename() ? from : from.parent_path();
    // The extension is compared byte for byte: "JSON" names a bundle. The manifest path is
    // `from` as given, so that "<dir>/x.json/" naming a file fails as the manifest's read.
    if (named.extension() == ".json") return from;
    if (!named.has_parent_path() || named.parent_path() == named) return std::nullopt;
    return named.parent_path() / manifest_name;
}

// The manifest's bytes. A file larger than max_manifest_bytes is refused before it is
// read, as load_manifest refuses such bytes.
std::expected<std::string, std::string> read_manifest(const fs::path& path) {
    auto bytes = base::read_regular_file(path, max_manifest_bytes);
    if (bytes) return std::move(*bytes);
    // The plain read gives InvalidData only for a file over the limit.
    if (bytes.error().kind == base::ErrorKind::InvalidData) return local_refusal("update_local_manifest_too_large");
    return std::unexpected("update_local_manifest_read: " + bytes.error().text());
}

const base::Json* member(const base::Json& object, std::string_view name) {
    if (!object.is_object()) return nullptr;
    const auto found = object.find(std::string(name));
    return found == object.end() ? nullptr : &*found;
}

const base::Json* entry_of(const base::Json& document, std::string_view target) {
    const base::Json* platforms = member(document, "platforms");
    if (platforms == nullptr) return nullptr;
    if (target == "windows-x86_64") {
        if (const base::Json* installer = member(*platforms, "windows-x86_64-nsis")) return installer;
    }
    return member(*platforms, target);
}

}  // namespace

std::expected<LocalUpdate, std::string> LocalUpdate::load(std::string_view from) {
    const auto target = component::current_target();
    if (!target) return local_refusal("update_unsupported_platform");
    if (!from.starts_with('/')) return local_refusal("update_invalid_local_path");
    const auto manifest_path = manifest_path_of(fs::path(from));
    if (!manifest_path) return local_refusal("update_invalid_local_path");
    auto bytes = read_manifest(*manifest_path);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    return load_manifest(from, *manifest_path, *bytes, *target);
}

std::expected<LocalUpdate, std::string> LocalUpdate::load_manifest(std::string_view from,
                                                                  const fs::path& manifest_path,
                                                                  std::string_view manifest_bytes,
                                                                  std::string_view target) {
    if (manifest_bytes.size() > max_manifest_bytes) return local_refusal("update_local_manifest_too_large");
    auto document = base::parse_json_strict(manifest_bytes);
    if (!document) return std::unexpected("update_local_manifest_invalid: " + document.error());
    return load_target(from, manifest_path, *document, target);
}

std::expected<LocalUpdate, std::string> LocalUpdate::load_target(std::string_view from, const fs::path& manifest_path,
                                                                const base::Json& document, std::string_view target) {
    const base::Json* entry = entry_of(document, target);
    if (entry == nullptr) return local_refusal("update_local_target_missing");

    const base::Json* url = member(*entry, "url");
    if (url == nullptr || !url->is_string()) return local_refusal("update_local_bundle_missing");
    const auto& address = url->get_ref<const std::string&>();
    if (address.empty() || address.find("://") != std::string::npos || address.starts_with("file:")) {
        return local_refusal("update_invalid_local_path");
    }

    std::error_code error;
    // A url beginning with "/" replaces the folder when joined.
    const fs::path bundle = fs::canonical(manifest_path.parent_path() / address, error);
    if (error) return std::unexpected("update_local_bundle_read: " + system_text(error));
    if (!fs::is_regular_file(bundle, error)) return local_refusal("update_local_bundle_missing");

    const fs::path from_path(from);
    if (from_path != manifest_path && !is_folder(from_path)) {
        const fs::path named = fs::canonical(from_path, error);
        if (error) return std::unexpected("update_local_bundle_read: " + system_text(error));
        if (named != bundle) return local_refusal("update_local_bundle_mismatch");
    }

    const base::Json* signature = member(*entry, "signature");
    if (signature == nullptr || !signature->is_string()) return local_refusal("update_local_signature_missing");
    const std::string trimmed(base::trim(signature->get_ref<const std::string&>()));
    if (trimmed.empty()) return local_refusal("update_local_signature_missing");

    // The component's own parser judges the release, with a placeholder address it never fetches.
    const base::Json* version = member(document, "version");
    const base::Json release_manifest{{"version", version ? *version : base::Json(nullptr)},
                                      {"signature", trimmed},
                                      {"url", "https://localhost/bundle"}};
    auto release = component::parse_release_manifest(release_manifest, target);
    if (!release) return std::unexpected("update_local_manifest_invalid: " + release.error());
    auto parsed = component::parse_release_version(release->version);
    if (!parsed) return std::unexpected("update_local_manifest_invalid: " + parsed.error());

    const auto size = fs::file_size(bundle, error);
    if (error) return std::unexpected("update_local_bundle_read: " + system_text(error));
    if (size > component::DEFAULT_MAX_BUNDLE_BYTES) return local_refusal(bundle_too_large);

    LocalUpdate update;
    update.version = base::to_string(*parsed);
    update.bundle = bundle;
    update.signature = trimmed;
    return update;
}

bool accept_any_release(const base::SemVer&, const component::Release&) { return true; }

std::expected<std::optional<component::Release>, std::string> LocalSource::check(const shell::App& app) const {
    auto url = component::parse_url(m_endpoint);
    if (!url) return std::unexpected("update_local_url: " + url.error());
    auto builder = configured_updater(app);
    if (!builder) return std::unexpected(std::move(builder.error()));
    builder->timeout(check_timeout);
    builder->version_comparator(accept_any_release);
    if (auto set = builder->endpoints({std::move(*url)}); !set) return std::unexpected(std::move(set.error()));
    auto updater = builder->build();
    if (!updater) return std::unexpected(std::move(updater.error()));
    auto found = updater->check();
    if (!found) return std::unexpected("update_local_check: " + found.error());
    if (*found) (*found)->timeout = download_timeout;
    return found;
}

}  // namespace updater::local
