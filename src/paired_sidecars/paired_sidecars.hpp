#pragma once
// The paired-sidecars state file, "desktop-paired-sidecars.json" in the data directory,
// and the three commands that read, replace and change it.
//
// Every command reads the file afresh; nothing is cached. Writes go through the secure
// atomic write, so a reader without the lock sees the old or the new file, never a mix.

#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "paired_sidecars/records.hpp"
#include "shell/shell.hpp"

namespace paired_sidecars {

inline constexpr std::string_view changed_event = "kelo:paired-sidecars-changed";

// Serialises every write and every read-change-write of the file, across the process.
// Nothing that can throw runs while it is held, so it is never left broken.
extern std::mutex FILE_UPDATE;

// The data directory joined with "desktop-paired-sidecars.json"; nothing without a home
// directory.
std::optional<std::filesystem::path> paired_sidecars_path();

// A missing file reads as the empty record. Errors: "failed to read <path>: <error>",
// "failed to parse <path>: <reader's message>".
[[nodiscard]] std::expected<PairedSidecarsFile, std::string> read_paired_sidecars_at(const std::filesystem::path& path);

// Writes the pretty form (two-space indent, no final newline) with owner-only modes.
// Error: "failed to write <path>: <error>".
[[nodiscard]] std::expected<void, std::string> write_paired_sidecars_at(const std::filesystem::path& path,
                                                          const PairedSidecarsFile& file);

// The pretty file form of a record.
std::string to_file_text(const PairedSidecarsFile& file);

// Applies one change to `file` in memory; `activeId` always ends absent. Errors:
// "Invalid remote sidecar ID", "Device name is required", "Remote sidecar not found".
[[nodiscard]] std::expected<void, std::string> apply_change(PairedSidecarsFile& file, const PairedSidecarChange& change);

// Sends an event with its payload to every window; an error is the shell's text.
using EmitToAll = std::function<std::expected<void, std::string>(std::string_view event, const base::Json& payload)>;

// Command `read_paired_sidecars`; also what the desktop windows call, from any thread.
// Takes no lock. "no home dir" without a home directory.
[[nodiscard]] std::expected<PairedSidecarsFile, std::string> read_paired_sidecars();

// Command `write_paired_sidecars`: replaces the file with `data` as sent, under
// FILE_UPDATE. Validates nothing and sends no event.
[[nodiscard]] std::expected<void, std::string> write_paired_sidecars(const PairedSidecarsFile& data);

// Under FILE_UPDATE reads the file, applies the change, writes it and emits
// changed_event with the new record, then returns that record. A failure before the
// write leaves the file untouched and emits nothing; a failing emit is reported although
// the file is already written. `emit` is called with the lock held, so it must not call
// back into these commands on the same thread.
[[nodiscard]] std::expected<PairedSidecarsFile, std::string> change_and_emit(const PairedSidecarChange& change,
                                                               const EmitToAll& emit);

// Command `change_paired_sidecar`: change_and_emit with the event sent to every window
// of `app`.
[[nodiscard]] std::expected<PairedSidecarsFile, std::string> change_paired_sidecar(const shell::App& app,
                                                                     const PairedSidecarChange& change);

}  // namespace paired_sidecars
