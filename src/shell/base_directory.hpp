#pragma once
// The base directories that a file-system command may name for a relative path, and
// where each lies on this system. The places follow the XDG base-directory variables and
// the user folders of "user-dirs.dirs"; the application's own folders are the user's
// folders joined with the application identifier.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace shell {

// What the places depend on beyond the environment.
struct BaseDirectoryOwner {
    std::string_view identifier;                       // the application identifier
    std::optional<std::filesystem::path> resource_dir;  // the application's resources
};

// The folder that the base directory `name` ("appCache", "home", "download" ...) stands
// for. Errors: "unknown base directory: " + name for a name that is none, and
// "base directory " + name + " is not available" when this system has no such folder
// (no home directory, no runtime folder, a user folder that is not configured).
// Reads the environment and, for the user folders, "user-dirs.dirs"; safe from any thread.
[[nodiscard]] std::expected<std::filesystem::path, std::string> base_directory(std::string_view name,
                                                                               const BaseDirectoryOwner& owner);

}  // namespace shell
