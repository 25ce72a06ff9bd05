#pragma once
// The user's home directory and the host's data directory.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace base {

// HOME when it is set and not empty, else the current user's entry in the user database.
std::optional<std::filesystem::path> home_dir();

// The home directory joined with ".kelo"; "no home dir" when there is no home directory.
[[nodiscard]] std::expected<std::filesystem::path, std::string> data_dir();

// The path of the running executable; an error text when the system cannot tell.
[[nodiscard]] std::expected<std::filesystem::path, std::string> current_executable();

// The path as text for messages: bytes that are not valid UTF-8 become U+FFFD.
std::string display(const std::filesystem::path& path);

}  // namespace base
