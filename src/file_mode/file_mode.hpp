#pragma once
// Owner-only state files: atomic replacement and tightened reads.
//
// Every function here is stateless, takes no lock and may run on any thread. Status
// queries and mode changes follow symbolic links. Failures are base::IoError values:
// the system's own errors pass through with their kind and "<message> (os error N)";
// the functions make three kinds of their own:
//   InvalidInput      "<path> has no parent directory", "<path> has no file name",
//                     "<path> is not a directory", "<path> is not a regular file"
//   PermissionDenied  "<path> has mode <octal>, expected <octal>"
//   AlreadyExists     "could not create secure temp file for <path>"
// and a read of bytes that are not UTF-8 fails with InvalidData.
// Paths in messages are shown in their display form (invalid UTF-8 replaced).

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "base/error.hpp"

namespace file_mode {

inline constexpr unsigned owner_only_dir_mode = 0700;
inline constexpr unsigned owner_only_file_mode = 0600;

// Succeeds when `path` is a directory whose permission bits are exactly 0700.
// Set-user-id, set-group-id and sticky bits are ignored.
[[nodiscard]] base::IoResult<void> verify_dir_mode(const std::filesystem::path& path);

// Succeeds when `path` is a regular file whose permission bits are exactly 0600.
[[nodiscard]] base::IoResult<void> verify_file_mode(const std::filesystem::path& path);

// What makes a temporary file name unique: ".<name>.<pid>.<nanoseconds>.<attempt>.tmp".
// The clock is read anew for every attempt.
struct TempNaming {
    const base::Clock* clock = &base::Clock::system();
    // The process id written into the name; 0 means this process's own.
    pid_t pid = 0;
};

// Replaces the file at `path` with `bytes` in one atomic step and leaves it with mode
// 0600 in a directory of mode 0700. The directory and its missing ancestors are created
// (ancestors with the mode the file-creation mask leaves). The new content is flushed to
// stable storage and the directory entry is synced before success is reported.
//
// A failure before the rename leaves the old content untouched and no temporary file
// behind; a failure after it (the directory sync, the mode change or the final check)
// leaves the new content in place and still reports the error. A symbolic link at
// `path` is replaced by a regular file.
[[nodiscard]] base::IoResult<void> write_secure_atomic(const std::filesystem::path& path, std::string_view bytes);
[[nodiscard]] base::IoResult<void> write_secure_atomic(const std::filesystem::path& path, std::string_view bytes,
                                         const TempNaming& naming);

// Returns the whole file as UTF-8 text after setting its directory to 0700 and the file
// to 0600 and checking both. A missing directory is left missing (nothing is created)
// and the read then fails with the system's not-found error, as does a missing file.
// Changes nothing but the two modes.
[[nodiscard]] base::IoResult<std::string> read_to_string_secure(const std::filesystem::path& path);

// Removes from `dir` the temporary files that writes cut short by a crash or a kill left
// behind: regular files named exactly ".<name>.<pid>.<nanoseconds>.<attempt>.tmp" (all
// numbers in plain decimal, attempt below 32) whose process no longer exists. The files
// of a running process, links, directories and every other name are left alone; links
// are never followed. A missing directory and every failure are ignored. Any thread.
void remove_abandoned_temp_files(const std::filesystem::path& dir);

}  // namespace file_mode
