#include "updater/payloads.hpp"

namespace updater {

namespace {

base::Json total_json(const std::optional<std::uint64_t>& total) {
    return total ? base::Json(*total) : base::Json(nullptr);
}

void put_if_present(base::Json& json, const char* key, const std::optional<std::string>& value) {
    if (value) json[key] = *value;
}

const char* status_text(InstallStatus status) {
    switch (status) {
        case InstallStatus::Ready: return "ready";
        case InstallStatus::NotAvailable: return "not-available";
        case InstallStatus::VersionChanged: return "version-changed";
    }
    return "";
}

const char* status_text(DownloadStatus status) {
    switch (status) {
        case DownloadStatus::Downloaded: return "downloaded";
        case DownloadStatus::NotAvailable: return "not-available";
        case DownloadStatus::VersionChanged: return "version-changed";
    }
    return "";
}

template <class Result, class Status>
Result result_of(const IdentityFields& identity, Status status, std::optional<UpdateAvailable> update) {
    return Result{status, identity.request_id, identity.channel, identity.version, std::move(update)};
}

template <class Result>
base::Json result_json(const Result& result, const char* request_id_key, const std::string& request_id) {
    base::Json json = base::Json::object();
    json["status"] = status_text(result.status);
    json[request_id_key] = request_id;
    json["channel"] = result.channel;
    json["expectedVersion"] = result.expected_version;
    json["update"] = result.update ? to_json(*result.update) : base::Json(nullptr);
    return json;
}

}  // namespace

base::Json to_json(const UpdateInstalling& payload) {
    return base::Json{
        {"installRequestId", payload.install_request_id}, {"channel", payload.channel}, {"version", payload.version}};
}

base::Json to_json(const UpdateProgress& payload) {
    return base::Json{{"installRequestId", payload.install_request_id},
                      {"channel", payload.channel},
                      {"version", payload.version},
                      {"received", payload.received},
                      {"total", total_json(payload.total)}};
}

base::Json to_json(const UpdateReady& payload) {
    return base::Json{{"installRequestId", payload.install_request_id},
                      {"channel", payload.channel},
                      {"version", payload.version},
                      {"readyAt", payload.ready_at}};
}

base::Json to_json(const UpdateDownloaded& payload) {
    return base::Json{{"downloadRequestId", payload.download_request_id},
                      {"channel", payload.channel},
                      {"version", payload.version},
                      {"downloadedAt", payload.downloaded_at}};
}

base::Json to_json(const DownloadProgress& payload) {
    return base::Json{{"downloadRequestId", payload.download_request_id},
                      {"channel", payload.channel},
                      {"version", payload.version},
                      {"received", payload.received},
                      {"total", total_json(payload.total)}};
}

base::Json to_json(const UpdateError& payload) {
    base::Json json = base::Json::object();
    json["message"] = payload.message;
    json["channel"] = payload.channel;
    put_if_present(json, "requestId", payload.request_id);
    put_if_present(json, "source", payload.source);
    put_if_present(json, "installRequestId", payload.install_request_id);
    put_if_present(json, "version", payload.version);
    return json;
}

InstallUpdateResult InstallUpdateResult::ready(const InstallIdentity& identity) {
    return result_of<InstallUpdateResult>(identity, InstallStatus::Ready, std::nullopt);
}

InstallUpdateResult InstallUpdateResult::not_available(const InstallIdentity& identity) {
    return result_of<InstallUpdateResult>(identity, InstallStatus::NotAvailable, std::nullopt);
}

InstallUpdateResult InstallUpdateResult::version_changed(const InstallIdentity& identity, UpdateAvailable candidate) {
    return result_of<InstallUpdateResult>(identity, InstallStatus::VersionChanged, std::move(candidate));
}

DownloadUpdateResult DownloadUpdateResult::downloaded(const DownloadIdentity& identity) {
    return result_of<DownloadUpdateResult>(identity, DownloadStatus::Downloaded, std::nullopt);
}

DownloadUpdateResult DownloadUpdateResult::not_available(const DownloadIdentity& identity) {
    return result_of<DownloadUpdateResult>(identity, DownloadStatus::NotAvailable, std::nullopt);
}

DownloadUpdateResult DownloadUpdateResult::version_changed(const DownloadIdentity& identity,
                                                           UpdateAvailable candidate) {
    return result_of<DownloadUpdateResult>(identity, DownloadStatus::VersionChanged, std::move(candidate));
}

base::Json to_json(const InstallUpdateResult& result) {
    return result_json(result, "installRequestId", result.install_request_id);
}

base::Json to_json(const DownloadUpdateResult& result) {
    return result_json(result, "downloadRequestId", result.download_request_id);
}

}  // namespace updater
