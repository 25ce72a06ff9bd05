#include "paired_sidecars/paired_sidecars.hpp"

#include <algorithm>

#include "base/paths.hpp"
#include "base/text.hpp"
#include "file_mode/file_mode.hpp"

namespace paired_sidecars {

namespace fs = std::filesystem;

std::mutex FILE_UPDATE;

namespace {

constexpr std::string_view file_name = "desktop-paired-sidecars.json";

// A lowercase UUID in its 36-character text form.
bool is_lowercase_uuid(std::string_view id) {
    if (id.size() != 36) return false;
    for (std::size_t i = 0; i < id.size(); ++i) {
        const char c = id[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

PairedSidecar* find_by_id(PairedSidecarsFile& file, const std::string& id) {
    auto found = std::ranges::find(file.sidecars, id, &PairedSidecar::id);
    return found == file.sidecars.end() ? nullptr : &*found;
}

std::expected<void, std::string> apply(PairedSidecarsFile& file, const PairedSidecarChange::Upsert& upsert) {
    if (!is_lowercase_uuid(upsert.sidecar.id)) return std::unexpected(std::string("Invalid remote sidecar ID"));
    auto stored = std::ranges::find(file.sidecars, upsert.sidecar.sidecar_device_id, &PairedSidecar::sidecar_device_id);
    if (stored == file.sidecars.end()) {
        file.sidecars.push_back(upsert.sidecar);
        return {};
    }
    std::string kept_id = std::move(stored->id);
    *stored = upsert.sidecar;
    stored->id = std::move(kept_id);
    return {};
}

std::expected<void, std::string> apply(PairedSidecarsFile& file, const PairedSidecarChange::Rename& rename) {
    const std::string_view name = base::trim(rename.name);
    if (name.empty()) return std::unexpected(std::string("Device name is required"));
    PairedSidecar* stored = find_by_id(file, rename.id);
    if (stored == nullptr) return std::unexpected(std::string("Remote sidecar not found"));
    stored->name = std::string(name);
    return {};
}

std::expected<void, std::string> apply(PairedSidecarsFile& file, const PairedSidecarChange::Remove& remove) {
    std::erase_if(file.sidecars, [&](const PairedSidecar& sidecar) { return sidecar.id == remove.id; });
    return {};
}

std::expected<void, std::string> apply(PairedSidecarsFile& file, const PairedSidecarChange::Touch& touch) {
    PairedSidecar* stored = find_by_id(file, touch.id);
    if (stored == nullptr) return std::unexpected(std::string("Remote sidecar not found"));
    stored->session_key_established_at = touch.at;
    return {};
}

std::expected<fs::path, std::string> resolve_path() {
    auto path = paired_sidecars_path();
    if (!path) return std::unexpected(std::string("no home dir"));
    return *path;
}

}  // namespace

std::optional<fs::path> paired_sidecars_path() {
    auto dir = base::data_dir();
    if (!dir) return std::nullopt;
    return *dir / file_name;
}

std::string to_file_text(const PairedSidecarsFile& file) { return base::to_json_pretty(base::Json(file)); }

std::expected<PairedSidecarsFile, std::string> read_paired_sidecars_at(const fs::path& path) {
    auto text = file_mode::read_to_string_secure(path);
    if (!text) {
        if (text.error().kind == base::ErrorKind::NotFound) return PairedSidecarsFile{};
        return std::unexpected("failed to read " + base::display(path) + ": " + text.error().message);
    }
    auto file = base::decode_json_text(*text, PairedSidecarsFile::from_json);
    if (!file) return std::unexpected("failed to parse " + base::display(path) + ": " + file.error());
    return file;
}

std::expected<void, std::string> write_paired_sidecars_at(const fs::path& path, const PairedSidecarsFile& file) {
    auto written = file_mode::write_secure_atomic(path, to_file_text(file));
    if (!written) return std::unexpected("failed to write " + base::display(path) + ": " + written.error().message);
    return {};
}

std::expected<void, std::string> apply_change(PairedSidecarsFile& file, const PairedSidecarChange& change) {
    file.active_id.reset();
    return std::visit([&](const auto& variant) { return apply(file, variant); }, change.value);
}

std::expected<PairedSidecarsFile, std::string> read_paired_sidecars() {
    auto path = resolve_path();
    if (!path) return std::unexpected(path.error());
    return read_paired_sidecars_at(*path);
}

std::expected<void, std::string> write_paired_sidecars(const PairedSidecarsFile& data) {
    std::lock_guard lock(FILE_UPDATE);
    auto path = resolve_path();
    if (!path) return std::unexpected(path.error());
    return write_paired_sidecars_at(*path, data);
}

std::expected<PairedSidecarsFile, std::string> change_and_emit(const PairedSidecarChange& change,
                                                               const EmitToAll& emit) {
    std::lock_guard lock(FILE_UPDATE);
    auto path = resolve_path();
    if (!path) return std::unexpected(path.error());
    auto file = read_paired_sidecars_at(*path);
    if (!file) return file;
    if (auto applied = apply_change(*file, change); !applied) return std::unexpected(applied.error());
    if (auto written = write_paired_sidecars_at(*path, *file); !written) return std::unexpected(written.error());
    if (auto sent = emit(changed_event, base::Json(*file)); !sent) return std::unexpected(sent.error());
    return file;
}

std::expected<PairedSidecarsFile, std::string> change_paired_sidecar(const shell::App& app,
                                                                     const PairedSidecarChange& change) {
    // The shell records or queues an emit without running page code, so sending while
    // FILE_UPDATE is held cannot re-enter these commands.
    return change_and_emit(change, [&app](std::string_view event, const base::Json& payload) {
        app.emit(std::string(event), payload);
        return std::expected<void, std::string>();
    });
}

}  // namespace paired_sidecars
