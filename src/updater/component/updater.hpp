#pragma once
// The component's operations as the updater calls them: the configured settings, a
// checker built from them, the check of its endpoints, and the download of a release.
//
// Every operation blocks its caller until it is done and may run on any thread; nothing
// here keeps state between calls.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/semver.hpp"
#include "updater/component/release.hpp"
#include "updater/component/url.hpp"

namespace updater::component {

// The platform target of the running build, operating system and processor joined by
// "-" ("linux-x86_64"); none for a build the manifests name no target for.
std::optional<std::string> current_target();

// The updater's entry of the shell plugin settings.
struct UpdaterSettings {
    std::string pubkey;
    std::vector<Url> endpoints;
    InsecureTransport transport = InsecureTransport::Refused;
};

// Reads the entry: "pubkey" (a string), "endpoints" (a list of addresses, by default none)
// and "dangerousInsecureTransportProtocol" (a boolean, by default false). Plain-HTTP
// endpoints are refused unless the flag allows them. The error names the member.
[[nodiscard]] std::expected<UpdaterSettings, std::string> read_updater_settings(const base::Json& entry);

// Decides whether the release found counts as an update for the running version.
using VersionComparator = std::function<bool(const base::SemVer& current, const Release& release)>;

// The rule without a comparator: only a release whose version is higher in precedence
// than the running one counts.
bool is_newer_release(const base::SemVer& current, const Release& release);

inline constexpr std::chrono::milliseconds default_check_timeout = std::chrono::seconds(30);
// A manifest is a few hundred bytes; anything near this size is not one.
inline constexpr std::uint64_t MAX_MANIFEST_BYTES = 1024 * 1024;

class Updater;

// Collects what a check needs, starting from the configured settings and the running
// version. Not thread-safe; a built Updater is independent of it.
class UpdaterBuilder final {
public:
    UpdaterBuilder(UpdaterSettings settings, base::SemVer current_version);

    // The limit on each manifest request; default_check_timeout unless set.
    UpdaterBuilder& timeout(std::chrono::milliseconds timeout);
    // Replaces is_newer_release.
    UpdaterBuilder& version_comparator(VersionComparator comparator);
    // Replaces the endpoint list. Refuses (and keeps the old list) an empty list and, unless
    // the settings allow plain HTTP, an endpoint that is not HTTPS.
    [[nodiscard]] std::expected<void, std::string> endpoints(std::vector<Url> endpoints);

    // Fails when there are no endpoints, the public key is not a minisign public key, or
    // the running build has no platform target.
    [[nodiscard]] std::expected<Updater, std::string> build() const;

private:
    UpdaterSettings m_settings;
    base::SemVer m_current;
    std::chrono::milliseconds m_timeout = default_check_timeout;
    VersionComparator m_comparator;
};

class Updater final {
public:
    // Asks the endpoints in order for their manifest and stops at the first that gives a
    // valid one: its release when the comparator counts it as an update, otherwise none.
    // When no endpoint gives a valid manifest, the error is the last endpoint's, after its
    // address. The record found carries the settings' key and transport rule and no
    // download time-out.
    [[nodiscard]] std::expected<std::optional<Release>, std::string> check() const;

private:
    friend class UpdaterBuilder;
    Updater() = default;

    UpdaterSettings m_settings;
    base::SemVer m_current;
    std::chrono::milliseconds m_timeout{};
    VersionComparator m_comparator;
    std::string m_target;
};

// Receives each piece of the bundle as it arrives: its length and the response's content
// length, when it gave one. Runs on the downloading thread before the piece is kept.
using OnChunk = std::function<void(std::size_t length, std::optional<std::uint64_t> content_length)>;
// Runs once when the whole body has arrived, before it is verified.
using OnFinish = std::function<void()>;

// Bundles are some tens of megabytes; a server that offers more is not to be believed.
inline constexpr std::uint64_t DEFAULT_MAX_BUNDLE_BYTES = 1024ull * 1024 * 1024;

struct DownloadLimits {
    std::uint64_t max_bytes = DEFAULT_MAX_BUNDLE_BYTES;
};

// Downloads the release's bundle under the record's time-out, keeping it in memory, and
// verifies it against the release's signature with the record's public key. Gives the
// bytes only when every step succeeded: the address and its transport, the response's
// status, the size limit (checked against the announced length before any piece is kept,
// and against every piece), the body, and the signature. Any failure is an error; the
// finish callback then has not run when the body did not end.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> download(const Release& release,
                                                                            const OnChunk& on_chunk,
                                                                            const OnFinish& on_finish,
                                                                            DownloadLimits limits = {});

}  // namespace updater::component
