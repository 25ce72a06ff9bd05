#pragma once
// The automatic update job: its record, the record's JSON form, where its file lies,
// and the file's writer and start-up reader.
//
// The JSON form is one compact object with the keys in field order; "from" and "error"
// are left out when absent and "total" is written as null. The job file, the payload of
// "update:job" and the job inside the reply of get_update_job_status are that form.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "base/json.hpp"

namespace updater::jobs {

// Declared in the order of a job's road; Succeeded and Failed are final.
enum class Phase { Queued, Downloading, Waiting, Installing, Restarting, Verifying, Succeeded, Failed };

// "queued", "downloading", "waiting", "installing", "restarting", "verifying",
// "succeeded", "failed".
std::string_view phase_text(Phase phase);

// The phase written exactly as one of the texts above; nothing for any other text.
std::optional<Phase> phase_from_text(std::string_view text);

bool is_final(Phase phase);

// The one job of the update-control service. The record owns its texts, so every copy
// handed out (to events, replies, tasks) is whole and independent.
struct UpdateJob {
    std::string id;
    std::string channel;              // already normalised: "stable" or "beta"
    std::optional<std::string> from;  // the local update folder; absent for the download site
    std::string version;
    std::string previous_version;
    Phase phase = Phase::Queued;
    std::string created_at;  // timestamps of updater::now_iso8601
    std::string updated_at;
    std::uint64_t revision = 0;  // every change of the record adds 1
    std::uint64_t received = 0;
    std::optional<std::uint64_t> total;
    std::optional<std::string> error;  // the code the job failed with

    bool operator==(const UpdateJob&) const = default;
};

// The JSON form as a value, keys in field order.
base::Json to_json(const UpdateJob& job);

// The JSON form as compact text, without a final line break.
std::string to_text(const UpdateJob& job);

// Reads the JSON form from text, strictly: one object with JSON white space around it
// and nothing else; every key of the record except "from", "total" and "error" present
// (those three read as absent when missing or null); no key twice; texts as strings;
// "revision", "received" and "total" as non-negative integers that fit 64 bits; the
// phase as one of its eight texts. Keys the record does not know are passed over. Other
// shapes (a record or a phase written as an array or an object of its own) are refused.
// The error is the reader's description, with the line and column it is about.
[[nodiscard]] std::expected<UpdateJob, std::string> job_from_text(std::string_view text);

// The updater's data directory: KELO_HOME_DIR when it is set, taken as it is; otherwise
// the home directory joined with ".kelo". Fails with "update_home_unavailable" when
// neither exists.
[[nodiscard]] std::expected<std::filesystem::path, std::string> updater_data_dir();

// "updates/desktop-job.json" under the data directory.
std::filesystem::path job_file_path(const std::filesystem::path& data_dir);

// Writes the job's JSON form to `path` with file_mode::write_secure_atomic, so a reader
// sees the old file or the new one whole. Fails with "update_receipt_write_failed: " and
// the writer's error text. Takes no lock: callers hold the job lock, so saves never
// overlap. Any thread.
[[nodiscard]] std::expected<void, std::string> save_job(const std::filesystem::path& path, const UpdateJob& job);

// The start-up step of the service: reads the job file once and settles a job that a
// restart interrupted. A job in a final phase stays as it is. A job caught installing,
// restarting or verifying while the running version is the job's becomes verifying; any
// other job becomes failed with "update_interrupted_or_version_mismatch". Both changes
// add 1 to the revision and stamp updatedAt with `clock`. The job is then always written
// back, so the file holds the compact form after every start.
//
// No file: no job, and nothing is written or created. Otherwise fails with
// "update_receipt_read_failed: " (the secure read failed), "update_receipt_invalid: "
// (not a job, see job_from_text) or save_job's error, and the job is dropped.
[[nodiscard]] std::expected<std::optional<UpdateJob>, std::string> load_job(
    const std::filesystem::path& path, std::string_view running_version,
    const base::Clock& clock = base::Clock::system());

}  // namespace updater::jobs
