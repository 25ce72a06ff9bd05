/*
 * Finds the user's home directory, the data directory under it and the running executable, and
 * turns paths into text fit for messages.
 */
#include "base/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "base/text.hpp"

namespace base {

std::optional<std::filesystem::path> home_dir() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        return std::filesystem::path(home);
    }
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when it has no fixed limit; 16384 bytes are used then. The strings of
    // `entry` point into this buffer, so it must outlive the reads of pw_dir.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // A user without an entry gives the return value 0 with `found` null, so both are tested.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_dir == nullptr || *found->pw_dir == '\0') {
        return std::nullopt;
    }
    return std::filesystem::path(found->pw_dir);
}

std::expected<std::filesystem::path, std::string> data_dir() {
    auto home = home_dir();
    if (!home) return std::unexpected(std::string("no home dir"));
    return *home / ".kelo";
}

std::expected<std::filesystem::path, std::string> current_executable() {
    std::error_code error;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::unexpected("unknown current executable path: " + error.message());
    return exe;
}

std::string display(const std::filesystem::path& path) { return to_utf8_lossy(path.native()); }

}  // namespace base
