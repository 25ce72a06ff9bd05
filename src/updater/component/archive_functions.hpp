#pragma once
// The functions of libarchive that the installer calls, found when an install first
// unpacks a bundle rather than when the program starts: the library and what it brings
// along are needed only for an update, which most runs of the program never install.

#include <archive.h>
#include <archive_entry.h>

#include <expected>
#include <string>

namespace updater::component {

// One member per libarchive function the installer calls, named after it without the
// "archive_" prefix: `archive.read_next_header(...)` calls archive_read_next_header.
struct ArchiveFunctions {
    decltype(&::archive_read_new) read_new = nullptr;
    decltype(&::archive_read_support_filter_gzip) read_support_filter_gzip = nullptr;
    decltype(&::archive_read_support_format_tar) read_support_format_tar = nullptr;
    decltype(&::archive_read_open_memory) read_open_memory = nullptr;
    decltype(&::archive_read_next_header) read_next_header = nullptr;
    decltype(&::archive_read_data_block) read_data_block = nullptr;
    decltype(&::archive_read_data_skip) read_data_skip = nullptr;
    decltype(&::archive_read_free) read_free = nullptr;

    decltype(&::archive_write_disk_new) write_disk_new = nullptr;
    decltype(&::archive_write_disk_set_options) write_disk_set_options = nullptr;
    decltype(&::archive_write_header) write_header = nullptr;
    decltype(&::archive_write_data_block) write_data_block = nullptr;
    decltype(&::archive_write_finish_entry) write_finish_entry = nullptr;
    decltype(&::archive_write_close) write_close = nullptr;
    decltype(&::archive_write_free) write_free = nullptr;

    decltype(&::archive_error_string) error_string = nullptr;

    decltype(&::archive_entry_pathname) entry_pathname = nullptr;
    decltype(&::archive_entry_set_pathname) entry_set_pathname = nullptr;
    decltype(&::archive_entry_filetype) entry_filetype = nullptr;
    decltype(&::archive_entry_size) entry_size = nullptr;
    decltype(&::archive_entry_size_is_set) entry_size_is_set = nullptr;
    decltype(&::archive_entry_hardlink) entry_hardlink = nullptr;
    decltype(&::archive_entry_set_hardlink) entry_set_hardlink = nullptr;
    decltype(&::archive_entry_symlink) entry_symlink = nullptr;
};

// libarchive's functions, the library opened on the first call from any thread. Fails,
// on this call and every later one, with "cannot load <library>: <the loader's text>" when
// the library cannot be opened, or "<library>: cannot find <function>: ..." when it lacks
// one of them.
[[nodiscard]] std::expected<const ArchiveFunctions*, std::string> archive_functions();

}  // namespace updater::component
