/*
 * Carries an update from the configured settings to verified bundle bytes. The settings are read
 * into a record, the builder checks them and copies them into an Updater, and its check asks the
 * endpoints in turn for a manifest. The release it gives carries the configured key and transport
 * rule, so download needs nothing but that record. There the bundle is hashed while it arrives,
 * and its bytes are handed out only after the signature has matched.
 */
#include "updater/component/updater.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>

#include "updater/component/bundle_buffer.hpp"
#include "updater/component/http.hpp"
#include "updater/component/manifest.hpp"
#include "updater/component/minisign.hpp"
#include "updater/component/version.hpp"

namespace updater::component {

namespace {

constexpr std::string_view insecure_key = "dangerousInsecureTransportProtocol";

// One bad entry fails the whole list instead of being skipped. A missing member gives an empty
// list, which is accepted here and refused only by build, so endpoints can still be set in
// between.
std::expected<std::vector<Url>, std::string> read_endpoints(const base::Json& entry, InsecureTransport transport) {
    std::vector<Url> endpoints;
    const auto found = entry.find("endpoints");
    if (found == entry.end()) return endpoints;
    if (!found->is_array()) return std::unexpected(std::string("the updater setting \"endpoints\" is not a list"));
    for (const auto& value : *found) {
        if (!value.is_string()) {
            return std::unexpected(std::string("the updater setting \"endpoints\" holds a value that is not a string"));
        }
        auto url = parse_url(value.get<std::string>());
        if (!url) return std::unexpected("the updater endpoint " + value.get<std::string>() + " is not an address: " + url.error());
        // Each address is held against the transport rule, which is why the caller must know the
        // rule before it reads the list.
        if (auto allowed = check_transport(*url, transport, "the updater endpoint"); !allowed) {
            return std::unexpected(allowed.error());
        }
        endpoints.push_back(std::move(*url));
    }
    return endpoints;
}

}  // namespace

// Chosen by the compiler's macros, so it describes the build and not the machine: a 32-bit x86
// build reports "i686" on a 64-bit processor too. check uses the text to pick the platform's
// bundle from the manifest.
std::optional<std::string> current_target() {
#if defined(__linux__)
    constexpr std::string_view system = "linux";
#elif defined(__APPLE__)
    constexpr std::string_view system = "darwin";
#elif defined(_WIN32)
    constexpr std::string_view system = "windows";
#else
    return std::nullopt;
#endif
#if defined(__x86_64__)
    constexpr std::string_view processor = "x86_64";
#elif defined(__aarch64__)
    constexpr std::string_view processor = "aarch64";
#elif defined(__i386__)
    constexpr std::string_view processor = "i686";
#elif defined(__arm__)
    constexpr std::string_view processor = "armv7";
#else
    return std::nullopt;
#endif
    return std::string(system) + "-" + std::string(processor);
}

std::expected<UpdaterSettings, std::string> read_updater_settings(const base::Json& entry) {
    if (!entry.is_object()) return std::unexpected(std::string("the updater settings are not an object"));
    UpdaterSettings settings;
    // Read before the endpoints, because they are checked against this rule. Without the member
    // the record's default, Refused, stays.
    if (const auto insecure = entry.find(insecure_key); insecure != entry.end()) {
        if (!insecure->is_boolean()) {
            return std::unexpected("the updater setting \"" + std::string(insecure_key) + "\" is not a boolean");
        }
        settings.transport = insecure->get<bool>() ? InsecureTransport::Allowed : InsecureTransport::Refused;
    }
    const auto pubkey = entry.find("pubkey");
    if (pubkey == entry.end()) return std::unexpected(std::string("the updater setting \"pubkey\" is missing"));
    if (!pubkey->is_string()) return std::unexpected(std::string("the updater setting \"pubkey\" is not a string"));
    // Only the type is checked here; whether the text is a usable key is decided in build.
    settings.pubkey = pubkey->get<std::string>();
    auto endpoints = read_endpoints(entry, settings.transport);
    if (!endpoints) return std::unexpected(endpoints.error());
    settings.endpoints = std::move(*endpoints);
    return settings;
}

// A version that cannot be parsed counts as not newer, and so does one of equal precedence, so
// neither is offered as an update.
bool is_newer_release(const base::SemVer& current, const Release& release) {
    const auto version = parse_release_version(release.version);
    return version && compare_precedence(*version, current) > 0;
}

UpdaterBuilder::UpdaterBuilder(UpdaterSettings settings, base::SemVer current_version)
    : m_settings(std::move(settings)), m_current(std::move(current_version)) {}

UpdaterBuilder& UpdaterBuilder::timeout(std::chrono::milliseconds timeout) {
    m_timeout = timeout;
    return *this;
}

// An empty function brings back the default rule, which build puts in its place.
UpdaterBuilder& UpdaterBuilder::version_comparator(VersionComparator comparator) {
    m_comparator = std::move(comparator);
    return *this;
}

std::expected<void, std::string> UpdaterBuilder::endpoints(std::vector<Url> endpoints) {
    if (endpoints.empty()) return std::unexpected(std::string("the endpoint list is empty"));
    // The whole list is checked before anything is assigned, so a refusal leaves the old list as
    // it was.
    for (const auto& url : endpoints) {
        if (auto allowed = check_transport(url, m_settings.transport, "the updater endpoint"); !allowed) return allowed;
    }
    m_settings.endpoints = std::move(endpoints);
    return {};
}

// Copies the members instead of moving them, so the builder can be changed and used again.
std::expected<Updater, std::string> UpdaterBuilder::build() const {
    if (m_settings.endpoints.empty()) return std::unexpected(std::string("no updater endpoints are set"));
    // The parsed key is dropped; this only reports a bad key before any request is made. The
    // settings keep the text, since the release record carries the key in that form and download
    // parses it again.
    if (auto key = parse_minisign_key(m_settings.pubkey); !key) {
        return std::unexpected("the updater's public key is not usable: " + key.error());
    }
    auto target = current_target();
    if (!target) return std::unexpected(std::string("this build has no platform target"));
    Updater updater;
    updater.m_settings = m_settings;
    updater.m_current = m_current;
    updater.m_timeout = m_timeout;
    // Calling an empty std::function throws, so the default is filled in here and check can call
    // the comparator without a test.
    updater.m_comparator = m_comparator ? m_comparator : VersionComparator(is_newer_release);
    updater.m_target = std::move(*target);
    return updater;
}

std::expected<std::optional<Release>, std::string> Updater::check() const {
    std::string last_error;
    for (const auto& endpoint : m_settings.endpoints) {
        // A new body for each endpoint, so that what arrived from a request that failed midway is
        // not mixed into the next manifest.
        std::string body;
        const HttpGet request{.url = endpoint.text,
                              .transport = m_settings.transport,
                              .timeout = m_timeout,
                              .max_body_bytes = MAX_MANIFEST_BYTES,
                              .what = "the manifest",
                              .accept = "application/json"};
        auto fetched = http_get(request, [&](std::span<const std::uint8_t> piece, std::optional<std::uint64_t>) {
            body.append(reinterpret_cast<const char*>(piece.data()), piece.size());
        });
        // A failed request and an unusable manifest are treated alike: the error is noted over the
        // previous one and the next endpoint gets its turn.
        if (!fetched) {
            last_error = endpoint.text + ": " + fetched.error();
            continue;
        }
        auto release = parse_release_manifest_text(body, m_target);
        if (!release) {
            last_error = endpoint.text + ": " + release.error();
            continue;
        }
        // Both values come from the settings and not from the manifest, so a manifest cannot
        // choose the key that its own bundle is verified with.
        release->pubkey = m_settings.pubkey;
        release->transport = m_settings.transport;
        // A valid manifest ends the search even when it holds no update. If the first endpoint
        // gives the running version and the second a newer one, the default rule gives none and
        // the second is not asked.
        if (!m_comparator(m_current, *release)) return std::nullopt;
        return std::move(*release);
    }
    // build refuses an empty endpoint list, so the loop has run at least once and the error has
    // been set.
    return std::unexpected(last_error);
}

std::expected<std::vector<std::uint8_t>, std::string> download(const Release& release, const OnChunk& on_chunk,
                                                               const OnFinish& on_finish, DownloadLimits limits) {
    // What can be refused from the record alone, from the address to the key id, is checked before
    // the request, so a release that is bound to fail costs no download.
    const auto url = parse_url(release.download_url);
    if (!url) return std::unexpected("the download address " + release.download_url + " is not usable: " + url.error());
    // This address comes from the manifest, so the check of the endpoints does not cover it.
    if (auto allowed = check_transport(*url, release.transport, "the download address"); !allowed) {
        return std::unexpected(allowed.error());
    }
    auto key = parse_minisign_key(release.pubkey);
    if (!key) return std::unexpected("the updater's public key is not usable: " + key.error());
    auto signature = parse_minisign_signature(release.signature);
    if (!signature) return std::unexpected("the release's signature is not usable: " + signature.error());
    // Declared before the buffer, whose callback refers to it, so that the buffer is destroyed
    // first and the callback does not outlive the verifier.
    auto verifier = MinisignVerifier::begin(std::move(*signature), *key);
    if (!verifier) return std::unexpected(verifier.error());

    // The bundle is hashed in place, on the buffer's thread, while the rest arrives.
    BundleBuffer buffer([&verifier](std::span<const std::uint8_t> piece) { verifier->update(piece); });
    const HttpGet request{.url = url->text,
                          .transport = release.transport,
                          .timeout = release.timeout,
                          .max_body_bytes = limits.max_bytes,
                          .what = "the bundle",
                          .accept = {}};
    // The announced length is passed on at most once, with the first piece; without one the buffer
    // just receives the pieces.
    bool first_piece = true;
    auto fetched = http_get(request, [&](std::span<const std::uint8_t> piece, std::optional<std::uint64_t> total) {
        // Reports the length of this piece, not a running sum, so a caller that shows progress has
        // to add the lengths up.
        if (on_chunk) on_chunk(piece.size(), total);
        // The transport has already held the announced length against the limit.
        if (first_piece && total) buffer.expect(*total);
        first_piece = false;
        buffer.append(piece);
    });
    if (!fetched) return std::unexpected(fetched.error());
    // Tells only that the body is complete. The signature can still be refused afterwards, so the
    // callback must not be taken as acceptance of the bundle.
    if (on_finish) on_finish();
    // Comes before the verifier's finish: the pieces are hashed on the buffer's thread, and the
    // hash may be closed only when the last one is in. It also gives the whole bundle, which a
    // legacy signature is checked against.
    auto bytes = buffer.finish();
    if (!bytes) return std::unexpected(bytes.error());
    // On a mismatch the bytes are dropped with this scope and the caller gets only the error.
    if (auto verified = verifier->finish(*bytes); !verified) return std::unexpected(verified.error());
    return std::move(*bytes);
}

}  // namespace updater::component
