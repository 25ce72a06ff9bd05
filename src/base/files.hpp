#pragma once
// Plain file operations with the errors of base/error.hpp. Every descriptor is opened
// close-on-exec. Safe from any thread.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/unique_fd.hpp"

namespace base {

// The most a plain read of one of the program's own files takes in. The largest file the
// program writes is a few kilobytes; a larger one is damaged or not ours.
inline constexpr std::uint64_t max_plain_read_bytes = 16 * 1024 * 1024;

// Whether the last name of a path may be a symbolic link that is followed.
enum class FinalLink { Follow, Refuse };

// A regular file opened by open_regular_file, and its size when it was opened.
struct RegularFile {
    UniqueFd fd;
    std::uint64_t size = 0;
};

// Opens `path` with `flags` (O_RDONLY, O_WRONLY | O_CREAT ...; `mode` for a new file)
// without ever waiting: the open does not block on a FIFO or a device. Anything but a
// regular file is refused, a folder with the system's EISDIR error, anything else with
// the InvalidInput error "<path> is not a regular file". With FinalLink::Refuse a link in
// the last name fails with the system's ELOOP error. The descriptor returned is blocking.
[[nodiscard]] IoResult<RegularFile> open_regular_file(const std::filesystem::path& path, int flags,
                                                      FinalLink final_link, mode_t mode = 0666);

// The whole of a regular file as bytes, at most `max_bytes` of them: a longer file is an
// InvalidData error "<path> is larger than <max_bytes> bytes", found before it is read
// (and again should it grow while it is read).
[[nodiscard]] IoResult<std::string> read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes,
                                                      FinalLink final_link = FinalLink::Follow);

// As read_regular_file, as UTF-8 text; other bytes give an InvalidData error.
[[nodiscard]] IoResult<std::string> read_regular_text_file(const std::filesystem::path& path, std::uint64_t max_bytes,
                                                           FinalLink final_link = FinalLink::Follow);

// The plain read with the limit of the program's own files, following links, as UTF-8 text.
[[nodiscard]] IoResult<std::string> read_text_file(const std::filesystem::path& path);

// Creates or truncates the regular file `path` and writes `bytes` (no temporary file, no
// sync; a FIFO or device is refused as by open_regular_file). A new file gets 0666 less
// the file-creation mask; an existing one keeps its mode.
[[nodiscard]] IoResult<void> write_file(const std::filesystem::path& path, std::string_view bytes);

// Writes all of `bytes` to `fd`, continuing after short writes and interruptions.
[[nodiscard]] IoResult<void> write_all(int fd, std::string_view bytes);

// Reads up to `count` bytes at `offset` of `fd` into `to`, continuing after short reads
// and interruptions; fewer only at the end of the file. Returns how many it read.
[[nodiscard]] IoResult<std::size_t> read_at(int fd, std::uint64_t offset, char* to, std::size_t count);

// Creates `dir` and its missing ancestors with 0777 less the file-creation mask. An
// existing directory is success; anything else in the way is the system's error.
[[nodiscard]] IoResult<void> create_dir_all(const std::filesystem::path& dir);

}  // namespace base
