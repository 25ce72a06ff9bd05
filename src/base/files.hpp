#pragma once
// Plain file operations with the errors of base/error.hpp. Every descriptor is opened
// close-on-exec. Safe from any thread.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace base {

// The whole file as bytes.
IoResult<std::string> read_file(const std::filesystem::path& path);

// The whole file as UTF-8 text; other bytes give an InvalidData error.
IoResult<std::string> read_text_file(const std::filesystem::path& path);

// Creates or truncates `path` and writes `bytes` (no temporary file, no sync). A new
// file gets 0666 less the file-creation mask; an existing one keeps its mode.
IoResult<void> write_file(const std::filesystem::path& path, std::string_view bytes);

// Writes all of `bytes` to `fd`, continuing after short writes and interruptions.
IoResult<void> write_all(int fd, std::string_view bytes);

// Creates `dir` and its missing ancestors with 0777 less the file-creation mask. An
// existing directory is success; anything else in the way is the system's error.
IoResult<void> create_dir_all(const std::filesystem::path& dir);

}  // namespace base
