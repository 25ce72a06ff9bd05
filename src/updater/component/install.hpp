#pragma once
// Installation of a verified bundle over the installed application.
//
// On Linux the installed application is a folder whose name ends in ".app" holding the
// executable and its resources, and a bundle is a gzip-compressed tar archive of such a
// folder. The bundle is unpacked beside the installed folder, into a hidden staging folder
// on the same file system, and the two folders are then exchanged in one atomic rename, so
// that a crash at any moment leaves the installed path holding either the old or the new
// application whole. The old application, now in the staging folder, is removed last.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

#include "updater/component/release.hpp"

namespace updater::component {

struct InstallTarget {
    std::filesystem::path app_folder;  // the installed application ("/opt/Kelowyn.app")
    std::filesystem::path executable;  // the program inside it, relative to the folder ("kelowyn")
};

// The installed application of `executable`: the first path from the executable itself
// upwards whose extension is exactly "app" (compared byte for byte; a name whose only "."
// is its first character has none). An error when no such folder exists.
[[nodiscard]] std::expected<InstallTarget, std::string> installed_application(
    const std::filesystem::path& executable);

// What one bundle may put on disk. The defaults are far above any real release and far
// below what fills a disk.
struct InstallLimits {
    std::uint64_t max_unpacked_bytes = 4ull * 1024 * 1024 * 1024;
    std::uint64_t max_entries = 100'000;
};

// Unpacks `bundle` and exchanges it with the installed folder. The archive must hold one
// top folder whose extension is "app" and nothing beside it, and that folder must hold a
// regular, executable file at the target's executable path. Refused, with the installed
// folder untouched and the staging folder removed: entries with ".." or an absolute
// path, a link or a file in the place of the top folder, links whose target is absolute
// or lies outside the top folder, devices, pipes and sockets, and anything that is not a
// tar archive (gzip-compressed, as bundles are, or plain). More entries, or more bytes
// declared in the entries' headers, than the limits allow are refused before anything is
// written. An exception inside the unpacking is such a refusal too, with its text. A
// staging folder that an earlier, interrupted install left behind is removed first.
// Blocks its caller; one install at a time per folder.
[[nodiscard]] std::expected<void, std::string> install_bundle(std::span<const std::uint8_t> bundle,
                                                              const InstallTarget& target,
                                                              const InstallLimits& limits = {});

// The staging folder that install_bundle uses beside `app_folder`.
std::filesystem::path staging_folder(const std::filesystem::path& app_folder);

// Installs a downloaded release into the application of the running executable: verifies
// the bytes once more against the release's signature and key, then install_bundle.
[[nodiscard]] std::expected<void, std::string> install(const Release& release, std::span<const std::uint8_t> bundle);

// The same into the application `target`.
[[nodiscard]] std::expected<void, std::string> install(const Release& release, std::span<const std::uint8_t> bundle,
                                                       const InstallTarget& target);

}  // namespace updater::component
