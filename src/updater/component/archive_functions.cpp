/*
 * Fills a table of libarchive function pointers at run time, once per process, and hands callers a
 * pointer to it or the text of why loading failed.
 */
#include "updater/component/archive_functions.hpp"

#include "base/shared_library.hpp"

namespace updater::component {

std::expected<const ArchiveFunctions*, std::string> archive_functions() {
    // A function-local static is initialised once, even when several threads arrive together: the
    // others wait for the first. The outcome is kept either way, so a failed load is not tried
    // again before the program restarts.
    static const auto loaded =
        base::open_library<ArchiveFunctions>(KELO_ARCHIVE_SONAME, [](base::SymbolBinder& bind, ArchiveFunctions& f) {
            // The compiler checks the member but not the string beside it, so a name paired with
            // the wrong member would still build. A function added to the table needs its own line
            // here, otherwise its pointer stays null.
            bind(f.read_new, "archive_read_new");
            bind(f.read_support_filter_gzip, "archive_read_support_filter_gzip");
            bind(f.read_support_format_tar, "archive_read_support_format_tar");
            bind(f.read_open_memory, "archive_read_open_memory");
            bind(f.read_next_header, "archive_read_next_header");
            bind(f.read_data_block, "archive_read_data_block");
            bind(f.read_data_skip, "archive_read_data_skip");
            bind(f.read_free, "archive_read_free");
            bind(f.write_disk_new, "archive_write_disk_new");
            bind(f.write_disk_set_options, "archive_write_disk_set_options");
            bind(f.write_header, "archive_write_header");
            bind(f.write_data_block, "archive_write_data_block");
            bind(f.write_finish_entry, "archive_write_finish_entry");
            bind(f.write_close, "archive_write_close");
            bind(f.write_free, "archive_write_free");
            bind(f.error_string, "archive_error_string");
            bind(f.entry_pathname, "archive_entry_pathname");
            bind(f.entry_set_pathname, "archive_entry_set_pathname");
            bind(f.entry_filetype, "archive_entry_filetype");
            bind(f.entry_size, "archive_entry_size");
            bind(f.entry_size_is_set, "archive_entry_size_is_set");
            bind(f.entry_hardlink, "archive_entry_hardlink");
            bind(f.entry_set_hardlink, "archive_entry_set_hardlink");
            bind(f.entry_symlink, "archive_entry_symlink");
        });
    return base::table_of(loaded);
}

}  // namespace updater::component
