#pragma once
// The payloads of the update events and the replies of the download and install
// commands. Every record owns copies of its texts, so an event or a reply never shares
// storage with the update state.
//
// JSON forms keep the keys in the order of the fields. Counts are plain unsigned
// numbers; "total" is always written, as null when absent, while the optional keys of
// UpdateError are left out when absent.

#include <cstdint>
#include <optional>
#include <string>

#include "base/json.hpp"
#include "updater/identity.hpp"

namespace updater {

struct UpdateInstalling {
    static constexpr const char* event = "update:installing";
    std::string install_request_id;
    std::string channel;
    std::string version;
};

struct UpdateProgress {
    static constexpr const char* event = "update:progress";
    std::string install_request_id;
    std::string channel;
    std::string version;
    std::uint64_t received = 0;
    std::optional<std::uint64_t> total;
};

struct UpdateReady {
    static constexpr const char* event = "update:ready";
    std::string install_request_id;
    std::string channel;
    std::string version;
    std::string ready_at;
};

struct UpdateDownloaded {
    static constexpr const char* event = "update:downloaded";
    std::string download_request_id;
    std::string channel;
    std::string version;
    std::string downloaded_at;
};

struct DownloadProgress {
    static constexpr const char* event = "update:download-progress";
    std::string download_request_id;
    std::string channel;
    std::string version;
    std::uint64_t received = 0;
    std::optional<std::uint64_t> total;
};

// The record has no key for a download's request id: both an install and a download
// error carry the failed request's id as install_request_id. No sender fills request_id
// or source.
struct UpdateError {
    static constexpr const char* event = "update:error";
    std::string message;
    std::string channel;
    std::optional<std::string> request_id;
    std::optional<std::string> source;
    std::optional<std::string> install_request_id;
    std::optional<std::string> version;
};

base::Json to_json(const UpdateInstalling& payload);
base::Json to_json(const UpdateProgress& payload);
base::Json to_json(const UpdateReady& payload);
base::Json to_json(const UpdateDownloaded& payload);
base::Json to_json(const DownloadProgress& payload);
base::Json to_json(const UpdateError& payload);

enum class InstallStatus { Ready, NotAvailable, VersionChanged };
enum class DownloadStatus { Downloaded, NotAvailable, VersionChanged };

// The reply of install_update. Made only through the three constructors below, so that
// the candidate is present exactly with "version-changed".
struct InstallUpdateResult {
    InstallStatus status = InstallStatus::NotAvailable;
    std::string install_request_id;
    std::string channel;
    std::string expected_version;
    std::optional<UpdateAvailable> update;

    static InstallUpdateResult ready(const InstallIdentity& identity);
    static InstallUpdateResult not_available(const InstallIdentity& identity);
    static InstallUpdateResult version_changed(const InstallIdentity& identity, UpdateAvailable candidate);
};

// The reply of download_update, and of the automatic job's download.
struct DownloadUpdateResult {
    DownloadStatus status = DownloadStatus::NotAvailable;
    std::string download_request_id;
    std::string channel;
    std::string expected_version;
    std::optional<UpdateAvailable> update;

    static DownloadUpdateResult downloaded(const DownloadIdentity& identity);
    static DownloadUpdateResult not_available(const DownloadIdentity& identity);
    static DownloadUpdateResult version_changed(const DownloadIdentity& identity, UpdateAvailable candidate);
};

// Keys "status", "installRequestId" (or "downloadRequestId"), "channel",
// "expectedVersion", "update"; "update" is null unless the status is "version-changed".
base::Json to_json(const InstallUpdateResult& result);
base::Json to_json(const DownloadUpdateResult& result);

}  // namespace updater
