#include "updater/jobs/job.hpp"

#include <array>
#include <cstdlib>
#include <utility>

#include "base/json_read.hpp"
#include "base/paths.hpp"
#include "file_mode/file_mode.hpp"
#include "updater/identity.hpp"

namespace updater::jobs {

namespace {

constexpr std::array<std::string_view, 8> phase_texts = {
    "queued", "downloading", "waiting", "installing", "restarting", "verifying", "succeeded", "failed",
};

constexpr std::string_view interrupted = "update_interrupted_or_version_mismatch";

// The record's keys, in field order.
enum Field : std::size_t {
    Id,
    Channel,
    From,
    Version,
    PreviousVersion,
    PhaseKey,
    CreatedAt,
    UpdatedAt,
    Revision,
    Received,
    Total,
    Error,
};

base::Decoded<std::uint64_t> read_u64(const base::Json& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    // "-0" reads as a signed zero; every other signed integer here is negative.
    if (value.is_number_integer() && value.get<std::int64_t>() == 0) return std::uint64_t{0};
    return std::unexpected(base::invalid_type(value, "u64"));
}

base::Decoded<Phase> read_phase(const base::Json& value) {
    auto text = base::read_string(value);
    if (!text) return std::unexpected(text.error());
    if (auto phase = phase_from_text(*text)) return *phase;
    return std::unexpected(base::unknown_variant(value, *text,
                                                 {"queued", "downloading", "waiting", "installing", "restarting",
                                                  "verifying", "succeeded", "failed"}));
}

base::Decoded<std::optional<std::uint64_t>> read_optional_u64(const base::Json* value) {
    if (value == nullptr || value->is_null()) return std::optional<std::uint64_t>();
    auto count = read_u64(*value);
    if (!count) return std::unexpected(count.error());
    return std::optional<std::uint64_t>(*count);
}

template <class T, class Read>
base::Decoded<T> read_required(const base::RecordFields& fields, Field field, Read read) {
    auto value = fields.required(field);
    if (!value) return std::unexpected(value.error());
    return read(**value);
}

// Reads the fields in field order; the first fault is the result.
base::Decoded<UpdateJob> job_from_json(const base::Json& value) {
    if (!value.is_object()) return std::unexpected(base::invalid_type(value, "struct UpdateJob"));
    auto fields = base::RecordFields::open(value, "struct UpdateJob",
                                           {"id", "channel", "from", "version", "previousVersion", "phase",
                                            "createdAt", "updatedAt", "revision", "received", "total", "error"});
    if (!fields) return std::unexpected(fields.error());

    auto id = fields->required_string(Id);
    if (!id) return std::unexpected(id.error());
    auto channel = fields->required_string(Channel);
    if (!channel) return std::unexpected(channel.error());
    auto from = fields->optional_string(From);
    if (!from) return std::unexpected(from.error());
    auto version = fields->required_string(Version);
    if (!version) return std::unexpected(version.error());
    auto previous_version = fields->required_string(PreviousVersion);
    if (!previous_version) return std::unexpected(previous_version.error());
    auto phase = read_required<Phase>(*fields, PhaseKey, read_phase);
    if (!phase) return std::unexpected(phase.error());
    auto created_at = fields->required_string(CreatedAt);
    if (!created_at) return std::unexpected(created_at.error());
    auto updated_at = fields->required_string(UpdatedAt);
    if (!updated_at) return std::unexpected(updated_at.error());
    auto revision = read_required<std::uint64_t>(*fields, Revision, read_u64);
    if (!revision) return std::unexpected(revision.error());
    auto received = read_required<std::uint64_t>(*fields, Received, read_u64);
    if (!received) return std::unexpected(received.error());
    auto total = read_optional_u64(value.contains("total") ? &value.at("total") : nullptr);
    if (!total) return std::unexpected(total.error());
    auto error = fields->optional_string(Error);
    if (!error) return std::unexpected(error.error());

    return UpdateJob{std::move(*id),         std::move(*channel),    std::move(*from),      std::move(*version),
                     std::move(*previous_version), *phase,           std::move(*created_at), std::move(*updated_at),
                     *revision,              *received,              *total,                std::move(*error)};
}

// Settles a job that a restart or a crash interrupted; see load_job.
UpdateJob repaired(UpdateJob job, std::string_view running_version, const base::Clock& clock) {
    if (is_final(job.phase)) return job;
    const bool ran_into_its_version =
        (job.phase == Phase::Installing || job.phase == Phase::Restarting || job.phase == Phase::Verifying) &&
        job.version == running_version;
    if (ran_into_its_version) {
        job.phase = Phase::Verifying;
    } else {
        job.phase = Phase::Failed;
        job.error = std::string(interrupted);
    }
    job.revision += 1;
    job.updated_at = now_iso8601(clock);
    return job;
}

}  // namespace

std::string_view phase_text(Phase phase) { return phase_texts.at(static_cast<std::size_t>(phase)); }

std::optional<Phase> phase_from_text(std::string_view text) {
    for (std::size_t i = 0; i < phase_texts.size(); ++i) {
        if (phase_texts[i] == text) return static_cast<Phase>(i);
    }
    return std::nullopt;
}

bool is_final(Phase phase) { return phase == Phase::Succeeded || phase == Phase::Failed; }

base::Json to_json(const UpdateJob& job) {
    base::Json json = base::Json::object();
    json["id"] = job.id;
    json["channel"] = job.channel;
    if (job.from) json["from"] = *job.from;
    json["version"] = job.version;
    json["previousVersion"] = job.previous_version;
    json["phase"] = phase_text(job.phase);
    json["createdAt"] = job.created_at;
    json["updatedAt"] = job.updated_at;
    json["revision"] = job.revision;
    json["received"] = job.received;
    json["total"] = job.total ? base::Json(*job.total) : base::Json(nullptr);
    if (job.error) json["error"] = *job.error;
    return json;
}

std::string to_text(const UpdateJob& job) { return base::to_json_compact(to_json(job)); }

std::expected<UpdateJob, std::string> job_from_text(std::string_view text) {
    return base::decode_json_text(text, job_from_json);
}

std::expected<std::filesystem::path, std::string> updater_data_dir() {
    if (const char* home = std::getenv("KELO_HOME_DIR")) return std::filesystem::path(home);
    if (auto home = base::home_dir()) return *home / ".kelo";
    return std::unexpected(std::string("update_home_unavailable"));
}

std::filesystem::path job_file_path(const std::filesystem::path& data_dir) {
    return data_dir / "updates" / "desktop-job.json";
}

std::expected<void, std::string> save_job(const std::filesystem::path& path, const UpdateJob& job) {
    if (auto written = file_mode::write_secure_atomic(path, to_text(job)); !written) {
        return std::unexpected("update_receipt_write_failed: " + written.error().text());
    }
    return {};
}

std::expected<std::optional<UpdateJob>, std::string> load_job(const std::filesystem::path& path,
                                                              std::string_view running_version,
                                                              const base::Clock& clock) {
    auto text = file_mode::read_to_string_secure(path);
    if (!text) {
        if (text.error().kind == base::ErrorKind::NotFound) return std::optional<UpdateJob>();
        return std::unexpected("update_receipt_read_failed: " + text.error().text());
    }
    auto job = job_from_text(*text);
    if (!job) return std::unexpected("update_receipt_invalid: " + job.error());
    UpdateJob settled = repaired(std::move(*job), running_version, clock);
    if (auto saved = save_job(path, settled); !saved) return std::unexpected(std::move(saved.error()));
    return std::optional<UpdateJob>(std::move(settled));
}

}  // namespace updater::jobs
