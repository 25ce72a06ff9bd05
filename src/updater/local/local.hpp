#pragma once
// The local update source: a folder holding "local-update.json" and a bundle, validated
// into a LocalUpdate when a job is submitted, and served on a loopback HTTP server under
// a random path while the job downloads, so that the component checks, downloads and
// verifies it exactly as it does a release from the download site.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/ip/tcp.hpp>

#include "base/json.hpp"
#include "base/semver.hpp"
#include "shell/shell.hpp"
#include "updater/component/release.hpp"

namespace updater::local {

// The manifest of a local update folder, and the most of it that is read.
inline constexpr std::string_view manifest_name = "local-update.json";
inline constexpr std::uint64_t max_manifest_bytes = 65536;

// A bundle larger than the download accepts (component::DEFAULT_MAX_BUNDLE_BYTES) is
// refused when the folder is loaded, so that the job is refused at once instead of
// failing after it was accepted.
inline constexpr std::string_view bundle_too_large = "update_local_bundle_too_large";

class LocalSource;

// How long the local update server waits on one connection. Each read and each write
// may take its time-out, and the whole request head must have arrived within the head
// deadline of the connection's acceptance: the server answers one connection at a time,
// and a client that sends a byte now and then, each within the read time-out, would
// otherwise hold it for as long as it likes. The component sends its head in one piece
// at once, so five seconds leave it ample room on a busy machine.
struct RequestLimits {
    std::chrono::milliseconds read_timeout{2000};
    std::chrono::milliseconds write_timeout{30000};
    std::chrono::milliseconds head_deadline{5000};
};

// A validated local update. Made by load, consumed by serve.
class LocalUpdate final {
public:
    // The release version in canonical semantic-version text.
    std::string version;
    // The canonical path of the bundle, a regular file when load ran.
    std::filesystem::path bundle;
    // The entry's signature, Unicode white space trimmed; never empty.
    std::string signature;

    // Loads the update that `from` names for the running build's platform target. `from`
    // is a folder (its "local-update.json" is read), a file ending in ".json" (read as
    // the manifest), or the bundle itself, which is accepted only when the manifest
    // beside it names that same file. The manifest's entry for the target gives the
    // bundle's address relative to the manifest's folder and its signature; the
    // component's manifest parser must accept the release. The first failing check
    // decides the error: "update_unsupported_platform", "update_invalid_local_path",
    // "update_local_manifest_read: ", "update_local_manifest_too_large",
    // "update_local_manifest_invalid: ", "update_local_target_missing",
    // "update_local_bundle_missing", "update_local_bundle_read: ",
    // "update_local_bundle_mismatch", "update_local_bundle_too_large" or
    // "update_local_signature_missing" (those ending in ": " followed by the cause).
    // Reads the disk; logs nothing; any thread.
    [[nodiscard]] static std::expected<LocalUpdate, std::string> load(std::string_view from);

    // The steps of load after the manifest was found and read: parses `manifest_bytes`
    // and validates the entry of `target`. `manifest_path` is where they were read from.
    [[nodiscard]] static std::expected<LocalUpdate, std::string> load_manifest(std::string_view from,
                                                                              const std::filesystem::path& manifest_path,
                                                                              std::string_view manifest_bytes,
                                                                              std::string_view target);

    // The checks of the parsed manifest, its entry, the bundle and the release.
    [[nodiscard]] static std::expected<LocalUpdate, std::string> load_target(std::string_view from,
                                                                            const std::filesystem::path& manifest_path,
                                                                            const base::Json& document,
                                                                            std::string_view target);

    // Starts the loopback server for this update: opens the bundle, listens on 127.0.0.1
    // at a port the system chooses, draws a new path token and starts the server's thread.
    // Fails with "update_local_bundle_read: " and the system's text when the bundle cannot
    // be opened, and with the bare text of the listener, the random source or the thread
    // otherwise. Returns once the thread runs. `limits` bound each connection.
    [[nodiscard]] static std::expected<LocalSource, std::string> serve(LocalUpdate update, RequestLimits limits = {});
};

// The running server of one local update. Move-only; dropping it stops the server: it
// sets the stop flag and wakes the blocked accept with a connection of its own (at most
// 100 ms to connect), and never waits for the thread.
class LocalSource final {
public:
    LocalSource(LocalSource&& other) noexcept = default;
    LocalSource& operator=(LocalSource&& other) noexcept;
    LocalSource(const LocalSource&) = delete;
    LocalSource& operator=(const LocalSource&) = delete;
    ~LocalSource();

    // "http://127.0.0.1:<port>/<token>/manifest".
    const std::string& endpoint() const { return m_endpoint; }
    const boost::asio::ip::tcp::endpoint& address() const { return m_address; }

    // The check through this source: the component's checker with accept_any_release, a
    // 30-second time-out and the one endpoint. A release found gets a 600-second download
    // time-out. Errors: "update_local_url: " and the address parser's text, the
    // component's own text when it refuses the endpoint or cannot build, and
    // "update_local_check: " and the component's text for a failed check.
    [[nodiscard]] std::expected<std::optional<component::Release>, std::string> check(const shell::App& app) const;

private:
    friend class LocalUpdate;
    LocalSource(std::string endpoint, boost::asio::ip::tcp::endpoint address, std::shared_ptr<std::atomic<bool>> stop)
        : m_endpoint(std::move(endpoint)), m_address(address), m_stop(std::move(stop)) {}
    void stop();

    std::string m_endpoint;
    boost::asio::ip::tcp::endpoint m_address;
    std::shared_ptr<std::atomic<bool>> m_stop;  // null once moved from
};

// The version rule of a check through a local source: every release counts, whatever
// its version.
bool accept_any_release(const base::SemVer& current, const component::Release& release);

}  // namespace updater::local
